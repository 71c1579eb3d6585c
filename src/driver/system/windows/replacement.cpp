// Putting a complete conversion in place on Windows: flushed with
// FlushFileBuffers, then moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), one rename that
// replaces the target whole and is on disk when it returns. The book is never
// deleted first. A target on another volume gets a copy made beside it,
// flushed, and moved over it the same way.
#include "driver/system/replacement.hpp"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string_view>

namespace bookconv {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kTemporaryPrefix = L".bookconv-";
constexpr int kNameAttempts = 100;

[[noreturn]] void fail(Failure failure, std::string reason = {}) {
    throw ConversionError(failure, std::move(reason));
}

std::wstring wide_or_fail(const std::string& name) {
    std::wstring wide;
    if (!wide_name(name, wide)) fail(Failure::CannotReplace, "the name is not valid UTF-8");
    return wide;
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
std::wstring copy_beside(const WorkFile& work, const fs::path& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring name(kTemporaryPrefix);
        for (int i = 0; i < 8; ++i) name += static_cast<wchar_t>(L'a' + random() % 26);
        const std::wstring path = (folder / name).wstring();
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

// Puts the work file's text under `target`'s name. `book` is given when the
// target is the book itself: then only while it is still the file opened.
void place_conversion(WorkFile& work, const std::wstring& target, const BookFile* book) {
    if (!FlushFileBuffers(work.fd.get())) fail(Failure::CannotWrite, system_reason());
    const std::wstring work_name = wide_or_fail(work.name);
    check_unchanged_and_let_go(book);
    // The work file itself, while its name still names the file written.
    if (names_file(work_name, work.fd) && move_over(work_name, target)) return;
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE) fail(Failure::CannotReplace, system_reason(error));
    const std::wstring copy = copy_beside(work, fs::path(target).parent_path());
    if (!move_over(copy, target)) {
        const DWORD move_error = GetLastError();
        DeleteFileW(copy.c_str());
        fail(Failure::CannotReplace, system_reason(move_error));
    }
    remove_work_file(work);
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
    const std::wstring target = fs::absolute(fs::path(wide_or_fail(book.path))).wstring();
    place_conversion(work, target, &book);
}

void write_output(WorkFile& work, const BookFile&, const OutputPath& output, DirectorySyncs*) {
    const fs::path path = fs::path(wide_or_fail(output.folder)) / wide_or_fail(output.below);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) fail(Failure::CannotReplace, error.message());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        fail(Failure::CannotReplace, "the output is there and is not a regular file");
    place_conversion(work, fs::absolute(path).wstring(), nullptr);
}

}  // namespace bookconv
