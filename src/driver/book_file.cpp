/*
 * Opens a book as a regular file, tells later whether it changed, and finds the line of a byte
 * offset. open_book keeps the file's status in at_open, and how_book_changed compares fresh status
 * with that record. line_at counts through the same descriptor, so it looks at the file that was
 * opened even if the name now leads elsewhere.
 */
#include "driver/book_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the S_ISREG
    // test could turn it away.
    BookFile book{
        path, UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), {}};
    if (!book.fd.valid() || ::fstat(book.fd.get(), &book.at_open) != 0) cannot_open(errno);
    if (S_ISDIR(book.at_open.st_mode)) cannot_open(EISDIR);
    if (!S_ISREG(book.at_open.st_mode))
        throw ConversionError(Failure::CannotOpenBook, "not a regular file");
    // A regular file never blocks; reads go on as usual.
    const int flags = ::fcntl(book.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(book.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) cannot_open(errno);
    return book;
}

std::string how_book_changed(const BookFile& book) {
    struct stat by_path, by_fd;
    const struct stat& then = book.at_open;
    if (::stat(book.path.c_str(), &by_path) != 0 || by_path.st_dev != then.st_dev ||
        by_path.st_ino != then.st_ino) {
        return "its name no longer names the file that was read";
    }
    // The change time is compared too, since a writer can set the modification time back.
    if (::fstat(book.fd.get(), &by_fd) != 0 || by_fd.st_size != then.st_size ||
        !same_time(by_fd.st_mtim, then.st_mtim) || !same_time(by_fd.st_ctim, then.st_ctim)) {
        return "it was written to while it was read";
    }
    return "";
}

std::uint64_t line_at(const BookFile& book, std::uint64_t offset) {
    constexpr std::size_t kChunk = 64 * 1024;
    char buffer[kChunk];
    std::uint64_t line_feeds = 0;
    try {
        for (std::uint64_t at = 0; at < offset;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, offset - at));
            const std::size_t got = read_at(book.fd, buffer, want, at);
            if (got == 0) return 0;  // not known
            line_feeds += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
            at += got;
        }
    } catch (const ConversionError&) {
        return 0;  // not known
    }
    return line_feeds + 1;
}

}  // namespace bookconv
