#include "driver/book_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/failure.hpp"

namespace bookconv {
namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

BookFile open_book(const std::string& path) {
    BookFile book{
        path, UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), {}};
    if (!book.fd.valid() || ::fstat(book.fd.get(), &book.at_open) != 0 ||
        !S_ISREG(book.at_open.st_mode)) {
        throw ConversionError(Failure::CannotOpenBook);
    }
    // A regular file never blocks; reads go on as usual.
    const int flags = ::fcntl(book.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(book.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw ConversionError(Failure::CannotOpenBook);
    }
    return book;
}

bool book_is_unchanged(const BookFile& book) {
    struct stat by_path, by_fd;
    if (::stat(book.path.c_str(), &by_path) != 0 || ::fstat(book.fd.get(), &by_fd) != 0) {
        return false;
    }
    const struct stat& then = book.at_open;
    return by_path.st_dev == then.st_dev && by_path.st_ino == then.st_ino &&
           by_fd.st_size == then.st_size && same_time(by_fd.st_mtim, then.st_mtim) &&
           same_time(by_fd.st_ctim, then.st_ctim);
}

}  // namespace bookconv
