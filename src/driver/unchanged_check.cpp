#include "driver/unchanged_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/failure.hpp"

namespace bookconv {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads up to `size` bytes of the book at `offset`; fewer only at its end.
std::size_t read_book_at(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConversionError(Failure::CannotOpenBook, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

UnchangedCheck::UnchangedCheck(int book_fd, ByteSink* work)
    : book_fd_(book_fd), work_(work), buffer_(new char[kChunk]) {}

void UnchangedCheck::write(const char* data, std::size_t size) {
    if (differs_) {
        if (work_ != nullptr) work_->write(data, size);
        return;
    }
    for (std::size_t done = 0; done < size;) {
        const std::size_t want = std::min(kChunk, size - done);
        const std::size_t got = read_book_at(book_fd_, buffer_.get(), want, compared_);
        const char* const ours = data + done;
        // Whole chunks are compared with memcmp; only the one that differs is
        // looked at again for its first differing byte.
        if (got == want && std::memcmp(ours, buffer_.get(), got) == 0) {
            compared_ += static_cast<off_t>(want);
            done += want;
            continue;
        }
        const std::size_t same =
            static_cast<std::size_t>(std::mismatch(ours, ours + got, buffer_.get()).first - ours);
        diverge(compared_ + static_cast<off_t>(same));
        if (work_ != nullptr) work_->write(ours + same, size - done - same);
        return;
    }
}

bool UnchangedCheck::finish() {
    if (differs_) return false;
    char beyond;
    // A book with bytes beyond its conversion (after a 0x1A, say) changes.
    if (read_book_at(book_fd_, &beyond, 1, compared_) != 0) {
        diverge(compared_);
        return false;
    }
    return true;
}

void UnchangedCheck::write_equal_part() {
    if (!differs_) diverge(compared_);
}

void UnchangedCheck::diverge(off_t equal_bytes) {
    differs_ = true;
    compared_ = equal_bytes;
    if (work_ == nullptr) return;
    for (off_t at = 0; at < equal_bytes;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kChunk), equal_bytes - at));
        const std::size_t got = read_book_at(book_fd_, buffer_.get(), want, at);
        if (got != want)
            throw ConversionError(Failure::CannotOpenBook, "it was written to while it was read");
        work_->write(buffer_.get(), got);
        at += static_cast<off_t>(got);
    }
}

}  // namespace bookconv
