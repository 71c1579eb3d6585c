#include "driver/posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/interruptions.hpp"

namespace bookconv {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    close();
}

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
        if (errno != EINTR) throw ConversionError(failure_);
    }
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
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

WorkFileSink::WorkFileSink(int fd) : fd_(fd), writer_([this] { run_writer(); }) {}

WorkFileSink::~WorkFileSink() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (buffers_[filling_].size > 0) {
            space_.wait(lock, [this] { return queued_ < kBuffers - 1 || failed_; });
            if (!failed_) hand_over();
        }
        stopping_ = true;
    }
    work_.notify_one();
    writer_.join();
}

void WorkFileSink::throw_if_failed() const {
    if (failed_) throw ConversionError(Failure::CannotWrite);
}

// Only called with fewer than kBuffers - 1 buffers queued, so that the next
// buffer to fill is one the writer is done with.
void WorkFileSink::hand_over() {
    ++queued_;
    filling_ = (filling_ + 1) % kBuffers;
    buffers_[filling_].size = 0;
    work_.notify_one();
}

void WorkFileSink::write(const char* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (size > 0) {
        throw_if_failed();
        // The buffer being filled is never one the writer holds: at most
        // kBuffers - 1 are handed over while one is filled.
        Buffer& buffer = buffers_[filling_];
        const std::size_t taken = std::min(size, kBufferBytes - buffer.size);
        std::memcpy(buffer.bytes.get() + buffer.size, data, taken);
        buffer.size += taken;
        data += taken;
        size -= taken;
        if (buffer.size == kBufferBytes) {
            space_.wait(lock, [this] { return queued_ < kBuffers - 1 || failed_; });
            throw_if_failed();
            hand_over();
        }
    }
}

void WorkFileSink::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (buffers_[filling_].size > 0) {
        space_.wait(lock, [this] { return queued_ < kBuffers - 1 || failed_; });
        if (!failed_) hand_over();
    }
    space_.wait(lock, [this] { return queued_ == 0 || failed_; });
    throw_if_failed();
}

void WorkFileSink::run_writer() {
    off_t written = 0, handed_to_disk = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) return;  // stopping, and nothing left
        Buffer& buffer = buffers_[next_];
        const bool skip = failed_;  // nothing is written after a gap
        lock.unlock();
        const bool ok = !skip && write_all(fd_, buffer.bytes.get(), buffer.size);
        if (ok) {
            written += static_cast<off_t>(buffer.size);
            if (written - handed_to_disk >= kWritebackStretch) {
                // Failures are of no consequence here: fsync reports what matters.
                ::sync_file_range(fd_, handed_to_disk, written - handed_to_disk,
                                  SYNC_FILE_RANGE_WRITE);
                handed_to_disk = written;
            }
        }
        lock.lock();
        if (!ok) failed_ = true;
        next_ = (next_ + 1) % kBuffers;
        --queued_;
        space_.notify_all();
    }
}

void TraceSink::write(const char* data, std::size_t size) {
    if (!broken_) broken_ = !write_all(fd_, data, size);
}

}  // namespace bookconv
