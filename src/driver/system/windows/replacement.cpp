// Putting a complete conversion in place on Windows: flushed with
// FlushFileBuffers, then moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), one rename that
// replaces the target whole and is on disk when it returns. The book is never
// deleted first. A target on another volume gets a copy made beside it,
// flushed, and moved over it the same way.
//
// Every target is named by the path the system makes of it (GetFullPathNameW),
// and the folders below an output folder are joined with the system's own
// separator, so that a book on a share (\\server\share\...) or given in the
// long form (\\?\C:\...) is replaced where it is, never at a path that the
// program spelt out itself and that names another file.
#include <windows.h>

#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "driver/system/replacement.hpp"

namespace bookconv {
namespace {

constexpr std::wstring_view kTemporaryPrefix = L".bookconv-";
constexpr int kNameAttempts = 100;

[[noreturn]] void fail(Failure failure, std::string reason = {}) {
    throw ConversionError(failure, std::move(reason));
}

std::wstring system_name_or_fail(const std::string& name) {
    std::wstring full;
    if (std::string reason; !system_name(name, full, reason))
        fail(Failure::CannotReplace, std::move(reason));
    return full;
}

std::wstring joined(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += name;
    return path;
}

// The folder of a full path (one the system made: its separators are `\`).
std::wstring folder_of(const std::wstring& full) {
    const std::size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? full : full.substr(0, slash);
}

// Whether `name` still names the file open on `file`.
bool names_file(const std::wstring& name, const FileHandle& file) {
    const FileHandle again(
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileStamp by_name, by_handle;
    return again.valid() && stamp_of(again, by_name) && stamp_of(file, by_handle) &&
           by_name.volume == by_handle.volume && by_name.index == by_handle.index;
}

bool move_over(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A copy of the work file's text in a new file of `folder`, on disk.
std::wstring copy_beside(const WorkFile& work, const std::wstring& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring name(kTemporaryPrefix);
        for (int i = 0; i < 8; ++i) name += static_cast<wchar_t>(L'a' + random() % 26);
        const std::wstring path = joined(folder, name);
        FileHandle copy(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy.valid()) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            fail(Failure::CannotReplace, system_reason());
        }
        try {
            constexpr std::size_t kChunk = kStreamBufferBytes;
            std::unique_ptr<char[]> buffer(new char[kChunk]);
            WorkFileSink sink(copy);
            for (std::uint64_t at = 0;;) {
                const std::size_t got = read_at(work.fd, buffer.get(), kChunk, at);
                if (got == 0) break;
                sink.write(buffer.get(), got);
                at += got;
            }
            if (!FlushFileBuffers(copy.get())) fail(Failure::CannotReplace, system_reason());
            if (!copy.close()) fail(Failure::CannotReplace, system_reason());
        } catch (const ConversionError& error) {
            copy.close();
            DeleteFileW(path.c_str());
            fail(Failure::CannotReplace, error.reason());
        }
        return path;
    }
    fail(Failure::CannotReplace);
}

// The book is checked, and then closed: Windows renames nothing over a file
// that is open, even one opened to be shared. From here the book is not read
// again.
void check_unchanged_and_let_go(const BookFile* book) {
    if (book == nullptr) return;
    if (std::string changed = how_book_changed(*book); !changed.empty())
        fail(Failure::BookChanged, std::move(changed));
    const_cast<FileHandle&>(book->fd).close();
}

// Puts the work file's text under `target`'s name (a full path). `book` is
// given when the target is the book itself: then only while it is still the
// file opened.
void place_conversion(WorkFile& work, const std::wstring& target, const BookFile* book) {
    if (!FlushFileBuffers(work.fd.get())) fail(Failure::CannotWrite, system_reason());
    const std::wstring work_name(work.name.begin(), work.name.end());  // ASCII, made here
    check_unchanged_and_let_go(book);
    // The work file itself, while its name still names the file written.
    if (!names_file(work_name, work.fd))
        fail(Failure::CannotReplace, "the work file's name no longer names the file written");
    if (move_over(work_name, target)) return;
    // Another volume: a copy beside the target, moved over it.
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE) fail(Failure::CannotReplace, system_reason(error));
    const std::wstring copy = copy_beside(work, folder_of(target));
    if (!move_over(copy, target)) {
        const DWORD move_error = GetLastError();
        DeleteFileW(copy.c_str());
        fail(Failure::CannotReplace, system_reason(move_error));
    }
    remove_work_file(work);
}

// Makes the folder `full` (a full path) and the folders on its way that are
// missing, as `mkdir -p` does; a folder of the way may be a link.
void make_folder(const std::wstring& full) {
    if (CreateDirectoryW(full.c_str(), nullptr)) return;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        const std::wstring up = folder_of(full);
        if (up.size() < full.size() && up.size() > 0) make_folder(up);
        if (CreateDirectoryW(full.c_str(), nullptr)) return;
        error = GetLastError();
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    fail(Failure::CannotReplace, system_reason(error));
}

// A folder below the output folder, held open from when it is found to be a
// folder of its own (not a link, a junction or another reparse point, which
// would lead out of the output folder) until the conversion is in place:
// while it is held, nobody can rename it away or delete it to put a link in
// its place. Fails with the reason.
FileHandle hold_folder(const std::wstring& path) {
    FileHandle folder(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    std::string shown;
    utf8_name(path, shown);
    if (!folder.valid()) fail(Failure::CannotReplace, shown + ": " + system_reason());
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder.get(), &information))
        fail(Failure::CannotReplace, shown + ": " + system_reason());
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        fail(Failure::CannotReplace, shown + ": not a folder (a link or a file)");
    return folder;
}

}  // namespace

// Each replacement is on disk when MoveFileExW returns: there is nothing
// left for a batch to do at its end.
void DirectorySyncs::add(const std::string& directory) {
    const std::lock_guard<std::mutex> lock(mutex_);
    directories_.insert(directory);
}

void DirectorySyncs::sync_all() {
    const std::lock_guard<std::mutex> lock(mutex_);
    directories_.clear();
}

void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs*) {
    place_conversion(work, system_name_or_fail(book.path), &book);
}

void write_output(WorkFile& work, const BookFile&, const OutputPath& output, DirectorySyncs*) {
    std::wstring folder = system_name_or_fail(output.folder);
    make_folder(folder);
    std::wstring below;
    if (!wide_name(output.below, below))
        fail(Failure::CannotReplace, "the name is not valid UTF-8");
    // The folders below the one given are made one by one and entered only
    // when they are folders of their own.
    std::vector<FileHandle> held;
    std::wstring_view rest = below;
    for (std::size_t slash; (slash = rest.find_first_of(L"\\/")) != std::wstring_view::npos;
         rest.remove_prefix(slash + 1)) {
        if (slash == 0) continue;
        const std::wstring next = joined(folder, rest.substr(0, slash));
        CreateDirectoryW(next.c_str(), nullptr);
        held.push_back(hold_folder(next));
        folder = next;
    }
    const std::wstring target = joined(folder, rest);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        fail(Failure::CannotReplace, "the output is there and is not a regular file");
    place_conversion(work, target, nullptr);
}

}  // namespace bookconv
