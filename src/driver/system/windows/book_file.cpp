// The book on Windows: opened by its UTF-16 name, and known again by its
// volume, its file index and its times.
#include "driver/system/book_file.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "common/failure.hpp"

namespace bookconv {
namespace {

[[noreturn]] void cannot_open(std::string reason) {
    throw ConversionError(Failure::CannotOpenBook, std::move(reason));
}

// Opens `name` for `access`. Others may go on reading, writing, renaming or
// deleting it meanwhile, as on POSIX: that is what the stamp is for.
FileHandle open_shared(const std::wstring& name, DWORD access) {
    return FileHandle(CreateFileW(name.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

BookFile open_book(const std::string& path) {
    std::wstring name;
    if (std::string reason; !system_name(path, name, reason)) cannot_open(std::move(reason));
    BookFile book{path, open_shared(name, GENERIC_READ), {}};
    if (!book.fd.valid()) cannot_open(system_reason());
    // A folder opens too (for its stamp); a device, a pipe or a console is
    // no book, and is never read.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(book.fd.get(), &information)) cannot_open(system_reason());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) cannot_open(std::strerror(EISDIR));
    if (GetFileType(book.fd.get()) != FILE_TYPE_DISK) cannot_open("not a regular file");
    if (!stamp_of(book.fd, book.at_open)) cannot_open(system_reason());
    return book;
}

BookFile adopt_book(const std::string& path, const FileHandle& file) {
    const HANDLE process = GetCurrentProcess();
    HANDLE own = nullptr;
    if (!DuplicateHandle(process, file.get(), process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        cannot_open(system_reason());
    }
    BookFile book{path, FileHandle(own), {}};
    // A book handed in is never replaced, so its stamp is not needed: a pipe
    // has none, and a handle inherited from a console host may answer no
    // query about its file.
    if (!stamp_of(book.fd, book.at_open)) book.at_open = {};
    return book;
}

std::string how_book_changed(const BookFile& book) {
    std::wstring name;
    FileStamp by_name, by_handle;
    std::string reason;
    const FileHandle again =
        system_name(book.path, name, reason) ? open_shared(name, 0) : FileHandle();
    if (!again.valid() || !stamp_of(again, by_name) || by_name.volume != book.at_open.volume ||
        by_name.index != book.at_open.index) {
        return "its name no longer names the file that was read";
    }
    if (!stamp_of(book.fd, by_handle) || by_handle != book.at_open)
        return "it was written to while it was read";
    return "";
}

}  // namespace bookconv
