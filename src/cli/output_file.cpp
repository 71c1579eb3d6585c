/*
 * Sends bytes to a path or to standard output through a 64 KiB buffer, so that a signal can end
 * both the wait for a FIFO's reader and the wait on a full pipe. write() fills the buffer, drain()
 * hands it to put(), and close() drains the rest, so output is complete only once close() has
 * returned true. The first failure sets failed_; after it nothing more is written.
 */
#include "cli/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/interruptions.hpp"

namespace bookconv::cli {
namespace {

constexpr int kWaitStepMilliseconds = 100;
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

OutputFile::Status OutputFile::open(const std::string& path, int& error) {
    for (;;) {
        // Without blocking: a FIFO with no reader refuses at once (ENXIO).
        fd_ = UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        if (fd_.valid()) return Status::OPEN;
        if (errno != ENXIO && errno != EINTR) {
            error = errno;
            return Status::FAILED;
        }
        if (pending_interruption() != 0) return Status::INTERRUPTED;
        ::poll(nullptr, 0, kWaitStepMilliseconds);
    }
}

void OutputFile::use_standard_output() {
    fd_ = UniqueFd(STDOUT_FILENO);
    own_fd_ = false;
}

// open() does not pass O_TRUNC, so old contents stay until this is called. A FIFO or a device is
// passed over.
void OutputFile::truncate_regular_file() {
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0)
        failed_ = true;
}

bool OutputFile::put(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd_.get(), data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno != EAGAIN) return false;
        // A full pipe: wait for its reader in steps a signal can end.
        if (pending_interruption() != 0) return false;
        pollfd wait{fd_.get(), POLLOUT, 0};
        ::poll(&wait, 1, kWaitStepMilliseconds);
    }
    return true;
}

void OutputFile::drain() {
    if (!failed_ && !buffer_.empty()) failed_ = !put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void OutputFile::write(const char* data, std::size_t size) {
    if (failed_) return;
    if (buffer_.size() + size > kBufferBytes) drain();
    // A piece this large skips the buffer. Order holds because anything buffered was drained
    // above: 10 bytes held plus 65536 new ones exceed the limit.
    if (size >= kBufferBytes) {
        if (!failed_) failed_ = !put(data, size);
        return;
    }
    buffer_.append(data, size);
}

bool OutputFile::close() {
    drain();
    if (!own_fd_) {
        fd_.release();
        return !failed_;
    }
    // The descriptor is closed first, so that it is closed even after a failed write.
    return fd_.close() && !failed_;
}

}  // namespace bookconv::cli
