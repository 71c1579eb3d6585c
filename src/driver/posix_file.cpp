/*
 * Wraps raw descriptor calls so that callers see bytes, end of file or an error, while reads and
 * writes cut short by EINTR are repeated. Reading failures become ConversionError, whereas
 * write_all only returns false and leaves errno for its caller to report. A descriptor has one
 * owner at a time, with -1 marking an owner that holds none.
 */
#include "driver/posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/interruptions.hpp"

namespace bookconv {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep -1.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    close();
}

// The caller must close what it gets; the destructor then finds -1 and does nothing.
int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close fails, so it is never retried.
    const bool ok = ::close(release()) == 0;
    return ok;
}

std::size_t FdSource::read(char* buffer, std::size_t capacity) {
    check_interruption();
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw ConversionError(failure_, std::strerror(errno));
    }
}

// A count below `size` means the file ended: with 4 bytes left and 10 asked for, one pread gives
// 4, the next 0, and 4 is returned. The descriptor's own file position does not move.
std::size_t read_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(file.get(), buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConversionError(Failure::CannotOpenBook, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return false;
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            ::close(null);
            if (!moved) return false;
        }
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After 5 of 8 bytes are taken, the next round writes the remaining 3.
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void WorkFileSink::write(const char* data, std::size_t size) {
    if (!write_all(fd_, data, size))
        throw ConversionError(Failure::CannotWrite, std::strerror(errno));
    written_ += static_cast<off_t>(size);
    if (written_ - handed_to_disk_ >= kWritebackStretch) {
        // Failures are of no consequence here: fsync reports what matters.
        ::sync_file_range(fd_, handed_to_disk_, written_ - handed_to_disk_, SYNC_FILE_RANGE_WRITE);
        handed_to_disk_ = written_;
    }
}

}  // namespace bookconv
