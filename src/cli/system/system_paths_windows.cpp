#include <io.h>
#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "cli/system/system_paths.hpp"

namespace bookconv::cli {
namespace {

const char kNotUtf8[] = "the name is not UTF-8";
const char kUnreachable[] = "a plain path cannot name it on Windows (";
const char kUseTheLongForm[] = "); give its folder in the long form, \\\\?\\C:\\...";

// Whether a root is one of the long form (\\?\) or the device form (\\.\).
bool long_form_root(std::string_view root) {
    return root.size() >= 4 && is_path_separator(root[0]) && is_path_separator(root[1]) &&
           (root[2] == '?' || root[2] == '.');
}

// Whether the names below a root are taken as they are: only the long form's
// are (the device form's are trimmed like a plain path's).
bool takes_names_as_they_are(std::string_view root) {
    return long_form_root(root) && root[2] == '?';
}

// Whether a root of the long or device form is a drive's or a share's.
bool long_form_of_file(std::string_view root) {
    const std::string_view rest = root.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == ':';
    const bool share = rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
                       (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
                       is_path_separator(rest[3]);
    return drive || share;
}

// The device a name is taken for wherever it stands in a plain path (CON,
// NUL, COM1...: with any extension, in any case, with dots and spaces after
// it), or "". COM and LPT take the digits 1 to 9 and the superscripts 1, 2, 3.
std::string device_name(std::string_view name) {
    std::string base(name.substr(0, std::min(name.find_first_of(".:"), name.size())));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (base == device) return base;
    }
    if (base.starts_with("COM") || base.starts_with("LPT")) {
        const std::string_view number = std::string_view(base).substr(3);
        if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
            number == "\xC2\xB2" || number == "\xC2\xB3")
            return base;
    }
    return "";
}

// A path the system gave, spelt the plain way: \\?\C:\x is C:\x, and
// \\?\UNC\server\share is \\server\share.
std::wstring plain_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\"))
        path.replace(0, 8, L"\\\\");
    else if (path.starts_with(L"\\\\?\\"))
        path.erase(0, 4);
    return path;
}

// The letters of a name in the one case that file systems compare them in.
std::wstring in_one_case(const std::wstring& name) {
    if (name.empty()) return name;
    std::wstring upper(name.size(), L'\0');
    const int size = static_cast<int>(name.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, upper.data(), size,
                      nullptr, nullptr, 0) != size)
        return name;
    return upper;
}

bool missing_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY;
}

FileStatus status_of(const BY_HANDLE_FILE_INFORMATION& information, DWORD type) {
    FileKind kind = FileKind::OTHER;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        kind = FileKind::LINK;
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        kind = FileKind::FOLDER;
    else if (type == FILE_TYPE_DISK)
        kind = FileKind::REGULAR;
    return {kind,
            {information.dwVolumeSerialNumber,
             (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow},
            (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow};
}

// The status of an open handle; false with the system's error.
bool status_of_handle(HANDLE handle, FileStatus& status) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    status = status_of(information, GetFileType(handle));
    return true;
}

// Opens what `wide` names to look at it only: folders too, links followed or not.
FileHandle open_to_look(const std::wstring& wide, bool follow_links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool status_at(const std::string& path, bool follow_links, FileStatus& status,
               LookFailure& failure) {
    std::wstring wide;
    if (std::string reason; !system_name(path, wide, reason)) {
        failure = {std::move(reason), false};
        return false;
    }
    const FileHandle file = open_to_look(wide, follow_links);
    if (!file.valid() || !status_of_handle(file.get(), status)) {
        const DWORD error = GetLastError();
        failure = {system_reason(error), missing_error(error)};
        return false;
    }
    return true;
}

HANDLE stream_handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The system's full name of an open file, \\?\C:\... and all.
bool final_name(HANDLE handle, std::wstring& name) {
    name.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0) return false;
        if (size < name.size()) {
            name.resize(size);
            return true;
        }
        name.resize(size + 1);
    }
}

// The status of a standard stream's file. The stream's handle may have been
// opened for writing alone, which does not let its attributes be read: the
// file is then looked at again by its name.
bool stream_status(int fd, FileStatus& status) {
    const HANDLE handle = stream_handle(fd);
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
    if (status_of_handle(handle, status)) return true;
    std::wstring name;
    if (!final_name(handle, name)) return false;
    const FileHandle file = open_to_look(name, true);
    return file.valid() && status_of_handle(file.get(), status);
}

}  // namespace

bool file_status(const std::string& path, bool follow_links, FileStatus& status,
                 LookFailure& failure) {
    return status_at(path, follow_links, status, failure);
}

// Windows decides by the folder's access list when a file is made, and a
// read-only attribute on a folder does not keep files out of it: what the
// run cannot make there fails then, book by book, with the system's reason.
bool can_make_files_in(const std::string&, std::string&) {
    return true;
}

std::optional<FileIdentity> regular_stream_identity(int fd) {
    FileStatus status;
    if (!stream_status(fd, status) || status.kind != FileKind::REGULAR) return std::nullopt;
    return status.identity;
}

bool is_standard_output(const FileHandle& file) {
    FileStatus of_file, of_out;
    return GetFileType(file.get()) == FILE_TYPE_DISK && status_of_handle(file.get(), of_file) &&
           stream_status(1, of_out) && of_file.identity == of_out.identity;
}

bool is_terminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(stream_handle(fd), &mode) != 0;
}

std::optional<std::string> resolved_path(const std::string& path) {
    std::wstring wide;
    std::string reason;
    if (!system_name(path, wide, reason)) return std::nullopt;
    const FileHandle file = open_to_look(wide, true);
    if (!file.valid()) return std::nullopt;
    std::wstring resolved;
    if (!final_name(file.get(), resolved)) return std::nullopt;
    std::string name;
    if (!utf8_name(plain_form(std::move(resolved)), name)) return std::nullopt;
    return name;
}

std::string below_here(const std::string& absolute) {
    const std::optional<std::string> here = resolved_path(".");
    if (!here || absolute.size() <= here->size() + 1 ||
        CompareStringOrdinal(
            std::wstring(here->begin(), here->end()).c_str(), -1,
            std::wstring(absolute.begin(), absolute.begin() + here->size()).c_str(), -1,
            TRUE) != CSTR_EQUAL ||
        !is_path_separator(absolute[here->size()]))
        return absolute;
    return absolute.substr(here->size() + 1);
}

std::string system_path(const std::string& path) {
    std::wstring full;
    std::string reason, name;
    if (!system_name(path, full, reason) || !utf8_name(full, name)) return path;
    return name;
}

std::string location_key(const std::string& path) {
    std::wstring full;
    std::string reason, spelt;
    if (!system_name(path, full, reason) || !utf8_name(full, spelt)) return path;
    // The part that exists by the name the system has for it: its links
    // resolved, its short names long. Above the root there is nothing to cut.
    std::wstring root;
    wide_name(spelt.substr(0, root_length(spelt)), root);
    std::wstring existing = full, rest;
    for (;;) {
        if (const FileHandle file = open_to_look(existing, true); file.valid()) {
            if (std::wstring final; final_name(file.get(), final)) existing = std::move(final);
            break;
        }
        const std::size_t slash = existing.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 <= root.size()) break;
        rest.insert(0, existing, slash);
        existing.resize(slash);
    }
    std::string key;
    if (!utf8_name(in_one_case(plain_form(std::move(existing)) + rest), key)) return path;
    return key;
}

std::string name_key(std::string_view relative) {
    std::wstring wide;
    std::string key;
    if (!wide_name(std::string(relative), wide)) return std::string(relative);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (!utf8_name(in_one_case(wide), key)) return std::string(relative);
    return key;
}

std::string output_name_problem(const std::string& path) {
    const std::size_t root = root_length(path);
    if (long_form_root(path.substr(0, root))) {
        // \\?\ and \\.\ take names as they are; but what they name must be a
        // drive's or a share's file, not a device.
        if (!long_form_of_file(path.substr(0, root)))
            return "names a device (" + path.substr(0, root) + ")";
        return "";
    }
    std::string_view rest = std::string_view(path).substr(root);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of(kPathSeparators), rest.size());
        if (const std::string device = device_name(rest.substr(0, end)); !device.empty())
            return "names the device " + device;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // What the system makes of it: a name it takes for a device that the
    // list above does not know.
    const std::string full = system_path(path);
    const std::size_t full_root = root_length(full);
    if (long_form_root(full.substr(0, full_root)) && !long_form_of_file(full.substr(0, full_root)))
        return "names a device (" + full + ")";
    return "";
}

WalkFolder::WalkFolder(WalkFolder&& other) noexcept : path_(std::move(other.path_)) {}

WalkFolder::~WalkFolder() = default;

bool WalkFolder::open(const std::string& path, std::string& reason) {
    FileStatus status;
    LookFailure failure;
    if (!status_at(path, true, status, failure)) {
        reason = failure.reason;
        return false;
    }
    if (status.kind != FileKind::FOLDER) {
        reason = system_reason(ERROR_DIRECTORY);
        return false;
    }
    path_ = path;
    return true;
}

bool WalkFolder::open_in(const WalkFolder& parent, const std::string& name, std::string& reason) {
    FileStatus status;
    if (!parent.status(name, status, reason)) return false;
    if (status.kind != FileKind::FOLDER) {
        reason = system_reason(ERROR_DIRECTORY);
        return false;
    }
    path_ = join_path(parent.path_, name);
    return true;
}

WalkFolder::Listed WalkFolder::list(std::vector<std::string>& names,
                                    bool (*maybe_book)(std::string_view), std::string& reason) {
    std::wstring pattern;
    if (!system_name(join_path(path_, "*"), pattern, reason)) return Listed::NONE;
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                            FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        reason = system_reason();
        return Listed::NONE;
    }
    Listed listed = Listed::ALL;
    do {
        std::string name;
        if (!utf8_name(found.cFileName, name)) {
            // A name with half of a surrogate pair has no UTF-8 form.
            listed = Listed::PART;
            reason = kNotUtf8;
            continue;
        }
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !maybe_book(name)) continue;
        names.push_back(std::move(name));
    } while (FindNextFileW(listing, &found));
    const DWORD error = GetLastError();
    FindClose(listing);
    if (error != ERROR_NO_MORE_FILES) {
        reason = system_reason(error);
        listed = Listed::PART;
    }
    return listed;
}

bool WalkFolder::status(const std::string& name, FileStatus& status, std::string& reason) const {
    // A name that a path cannot reach is never looked up by one: the path
    // would name another file, or a device.
    if (!takes_names_as_they_are(path_.substr(0, root_length(path_)))) {
        if (name.back() == '.' || name.back() == ' ') {
            reason =
                kUnreachable + std::string("its name ends in a dot or a space") + kUseTheLongForm;
            return false;
        }
        if (const std::string device = device_name(name); !device.empty()) {
            reason = kUnreachable + ("its name is the device " + device) + kUseTheLongForm;
            return false;
        }
    }
    LookFailure failure;
    if (status_at(join_path(path_, name), false, status, failure)) return true;
    reason = failure.reason;
    return false;
}

unsigned available_processors() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace bookconv::cli
