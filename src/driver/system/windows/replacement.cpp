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
#include "driver/system/replacement.hpp"

#include <windows.h>

#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace bookconv {
namespace {

constexpr std::wstring_view kTemporaryPrefix = L".bookconv-";
constexpr int kNameAttempts = 100;

// What a replaced book keeps of its attributes. The archive bit is the new
// text's own: it has changed since any backup.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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

// Gives the open file `attributes` (0: none of those kept, only the archive bit).
bool set_attributes(const FileHandle& file, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // times of 0 are left as they are
    basic.FileAttributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

// A copy of the work file's text in a new file of `folder`, on disk, with
// the attributes the target is to have.
std::wstring copy_beside(const WorkFile& work, const std::wstring& folder, DWORD attributes) {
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
            if (attributes != 0 && !set_attributes(copy, attributes))
                fail(Failure::CannotReplace, system_reason());
            if (!copy.close()) fail(Failure::CannotReplace, system_reason());
        } catch (const ConversionError& error) {
            copy.close();
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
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

// A read-only target is made writable for the rename, which Windows refuses
// over a read-only file, and made read-only again if the rename fails: the
// book is then as it was.
class WritableForTheRename {
  public:
    explicit WritableForTheRename(const std::wstring& target) : target_(target) {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
            return;
        const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (!SetFileAttributesW(target.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL))
            fail(Failure::CannotReplace,
                 "it is read-only, and that cannot be undone for the "
                 "replacement: " +
                     system_reason());
        restore_ = attributes;
    }
    WritableForTheRename(const WritableForTheRename&) = delete;
    WritableForTheRename& operator=(const WritableForTheRename&) = delete;
    ~WritableForTheRename() {
        if (restore_ != 0) SetFileAttributesW(target_.c_str(), restore_);
    }
    // The rename took place: what is at the target is the new file.
    void done() { restore_ = 0; }

  private:
    const std::wstring& target_;
    DWORD restore_ = 0;
};

// Puts the work file's text under `target`'s name (a full path), with the
// attributes `origin` had (the book's read-only bit and its kin). `book` is
// given when the target is the book itself: then only while it is still the
// file opened.
void place_conversion(WorkFile& work, const BookFile& origin, const std::wstring& target,
                      const BookFile* book) {
    if (!FlushFileBuffers(work.fd.get())) fail(Failure::CannotWrite, system_reason());
    const std::wstring work_name(work.name.begin(), work.name.end());  // ASCII, made here
    const DWORD attributes = origin.at_open.attributes & kKeptAttributes;
    check_unchanged_and_let_go(book);
    WritableForTheRename writable(target);
    // The work file itself, while its name still names the file written. It
    // takes the book's attributes first, so that the book is never there
    // without them; and loses them again if it stays a work file.
    if (!names_file(work_name, work.fd))
        fail(Failure::CannotReplace, "the work file's name no longer names the file written");
    if (attributes != 0 && !set_attributes(work.fd, attributes))
        fail(Failure::CannotReplace, system_reason());
    if (move_over(work_name, target)) {
        writable.done();
        return;
    }
    const DWORD error = GetLastError();
    if (attributes != 0) set_attributes(work.fd, 0);
    // Another volume: a copy beside the target, moved over it.
    if (error != ERROR_NOT_SAME_DEVICE) fail(Failure::CannotReplace, system_reason(error));
    const std::wstring copy = copy_beside(work, folder_of(target), attributes);
    if (!move_over(copy, target)) {
        const DWORD move_error = GetLastError();
        SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(copy.c_str());
        fail(Failure::CannotReplace, system_reason(move_error));
    }
    writable.done();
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

void check_replaceable(const BookFile& book) {
    if (!(book.at_open.attributes & FILE_ATTRIBUTE_READONLY)) return;
    // The read-only bit is cleared for the rename and set again: a book whose
    // attributes this run may not change is refused before it is converted.
    const std::wstring target = system_name_or_fail(book.path);
    const FileHandle attributes(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    if (!attributes.valid())
        fail(Failure::CannotReplace,
             "it is read-only, and that cannot be undone for the replacement: " + system_reason());
}

void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs*) {
    place_conversion(work, book, system_name_or_fail(book.path), &book);
}

void write_output(WorkFile& work, const BookFile& book, const OutputPath& output, DirectorySyncs*) {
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
    place_conversion(work, book, target, nullptr);
}

}  // namespace bookconv
