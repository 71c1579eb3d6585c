/*
 * Opens a book, or duplicates a descriptor already open on it, and keeps its fstat result beside
 * the descriptor. Just before the rename over the book, how_book_changed compares that record with
 * the file as it then is; an empty answer means unchanged.
 */
#include "driver/system/book_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failure.hpp"

namespace bookconv {
namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

[[noreturn]] void cannot_open(int error) {
    throw ConversionError(Failure::CannotOpenBook, std::strerror(error));
}

}  // namespace

BookFile open_book(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type check
    // below could refuse it.
    BookFile book{
        path, UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), {}};
    if (!book.fd.valid() || ::fstat(book.fd.get(), &book.at_open) != 0) cannot_open(errno);
    if (S_ISDIR(book.at_open.st_mode)) cannot_open(EISDIR);
    if (!S_ISREG(book.at_open.st_mode))
        throw ConversionError(Failure::CannotOpenBook, "not a regular file");
    // A regular file never blocks; reads go on as usual. Of the flags it was
    // opened with, F_SETFL changes only O_NONBLOCK, so the rest need not be
    // asked for first.
    if (::fcntl(book.fd.get(), F_SETFL, 0) != 0) cannot_open(errno);
    return book;
}

BookFile adopt_book(const std::string& path, const FileHandle& file) {
    // The duplicate is closed separately but shares its read position with `file`.
    BookFile book{path, UniqueFd(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)), {}};
    if (!book.fd.valid() || ::fstat(book.fd.get(), &book.at_open) != 0) cannot_open(errno);
    return book;
}

std::string how_book_changed(const BookFile& book) {
    struct stat by_path, by_fd;
    const struct stat& then = book.at_open;
    // Device and inode tell apart another file renamed to this path, even one with equal size and
    // times.
    if (::stat(book.path.c_str(), &by_path) != 0 || by_path.st_dev != then.st_dev ||
        by_path.st_ino != then.st_ino) {
        return "its name no longer names the file that was read";
    }
    // A program can set the modification time back after writing, but doing so moves the change
    // time.
    if (::fstat(book.fd.get(), &by_fd) != 0 || by_fd.st_size != then.st_size ||
        !same_time(by_fd.st_mtim, then.st_mtim) || !same_time(by_fd.st_ctim, then.st_ctim)) {
        return "it was written to while it was read";
    }
    return "";
}

}  // namespace bookconv
