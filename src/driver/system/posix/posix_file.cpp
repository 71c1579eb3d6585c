#include "driver/system/posix/posix_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "driver/system/interruptions.hpp"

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
        if (errno == EINTR) continue;
        // A pipe or a terminal that has nothing yet: waited for, so that a
        // signal ends the wait.
        if (errno == EAGAIN) {
            if (!wait_for(fd_, POLLIN)) check_interruption();
            continue;
        }
        throw ConversionError(failure_, std::strerror(errno));
    }
}

bool wait_for(int fd, short events) {
    constexpr int kStepMilliseconds = 100;
    for (;;) {
        if (pending_interruption() != 0) return false;
        pollfd wait{fd, events, 0};
        // Ready, or at its end (a reader or writer gone): the call says which.
        if (::poll(&wait, 1, kStepMilliseconds) > 0) return true;
    }
}

namespace {

// Whether `fd` may make a read or a write wait: a pipe, a FIFO, a terminal, a
// socket. Regular files and devices such as /dev/null never do.
bool may_wait(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 &&
           (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd)));
}

// A description of its own for a standard stream, opened anew through /proc
// so that O_NONBLOCK on it leaves the stream that others share alone.
int reopened_without_waits(int fd) {
    const int flags =
        (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
}

// The standard output and error that write_all writes through: -1 until
// looked at, then the description without waits, or the stream itself.
std::once_flag looked_at[3];
int written_through[3] = {-1, -1, -1};

int descriptor_for_writing(int fd) {
    if (fd < STDOUT_FILENO || fd > STDERR_FILENO) return fd;
    std::call_once(looked_at[fd], [fd] {
        written_through[fd] = fd;
        if (!may_wait(fd)) return;
        const int own = reopened_without_waits(fd);
        if (own >= 0) written_through[fd] = own;
    });
    return written_through[fd];
}

}  // namespace

int standard_stream_without_waits(int fd) {
    if (may_wait(fd)) {
        const int own = reopened_without_waits(fd);
        if (own >= 0) return own;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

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

namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

bool standard_stream_was_closed(int fd) {
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

bool open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed_at_start[fd] = true;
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
    const int to = descriptor_for_writing(fd);
    // A stream that may wait and could not be given a description of its own
    // (a socket) is written a pipe's atomic size at a time once it can take
    // it, which never blocks.
    const bool in_steps = to == fd && fd >= STDOUT_FILENO && fd <= STDERR_FILENO && may_wait(fd);
    while (size > 0) {
        if (in_steps && !wait_for(to, POLLOUT)) {
            errno = EINTR;
            return false;
        }
        const ssize_t put =
            ::write(to, data, in_steps ? std::min<std::size_t>(size, PIPE_BUF) : size);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                if (wait_for(to, POLLOUT)) continue;
                errno = EINTR;
            }
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Two blocks: the converting thread fills one while the writing thread
// writes the other. A block of 256 KiB is one write the size of the floor's
// and of a piece's, and the two take 1.5 MiB less than blocks of 1 MiB.
struct WorkFileSink::Background {
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    std::unique_ptr<char[]> blocks[2] = {std::unique_ptr<char[]>(new char[kBlockBytes]),
                                         std::unique_ptr<char[]>(new char[kBlockBytes])};
    std::size_t sizes[2] = {};
    int filling = 0;       // the block being filled by the converting thread
    std::size_t used = 0;  // bytes in it
    std::mutex mutex;
    std::condition_variable changed;
    bool queued[2] = {};  // handed over, not yet written
    bool failed = false;
    std::string reason;  // of the write that failed
    bool stopping = false;
    std::thread writer;

    // Hands the block being filled to the writing thread and waits until the
    // other one is free. Returns false when a write has failed.
    bool hand_over() {
        std::unique_lock lock(mutex);
        if (used > 0) {
            sizes[filling] = used;
            queued[filling] = true;
            changed.notify_all();
            filling = 1 - filling;
            used = 0;
        }
        changed.wait(lock, [&] { return failed || !queued[filling]; });
        return !failed;
    }
    // Waits until both blocks are written.
    bool drain() {
        hand_over();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return failed || (!queued[0] && !queued[1]); });
        return !failed;
    }
};

// The thread that asks the kernel to start writing stretches of the file to
// disk, for a sink whose caller should not wait for that.
struct WorkFileSink::Writeback {
    std::mutex mutex;
    std::condition_variable changed;
    off_t asked = 0;  // the file up to here is to be sent to the disk
    bool stopping = false;
    std::thread thread;

    explicit Writeback(int fd) : thread([this, fd] { run(fd); }) {}
    ~Writeback() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_one();
        thread.join();
    }
    void ask(off_t up_to) {
        {
            const std::lock_guard lock(mutex);
            asked = up_to;
        }
        changed.notify_one();
    }
    void run(int fd) {
        off_t sent = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || asked > sent; });
            if (stopping) return;
            const off_t up_to = asked;
            lock.unlock();
            // Failures are of no consequence here: fsync reports what matters.
            ::sync_file_range(fd, sent, up_to - sent, SYNC_FILE_RANGE_WRITE);
            sent = up_to;
            lock.lock();
        }
    }
};

WorkFileSink::WorkFileSink(int fd, bool background, std::uint64_t expected_bytes,
                           bool writeback_apart)
    : fd_(fd), to_reserve_(expected_bytes >= kReserveFromBytes ? expected_bytes : 0) {
    if (writeback_apart) {
        try {
            writeback_ = std::make_unique<Writeback>(fd);
        } catch (const std::system_error&) {
            // No thread may start: the requests are made here.
        }
    }
    if (!background) return;
    background_ = std::make_unique<Background>();
    try {
        background_->writer = std::thread([this] { write_in_background(); });
    } catch (const std::system_error&) {
        // No thread may start (a limit on the user's processes): the
        // converting thread writes the file itself.
        background_.reset();
    }
}

WorkFileSink::~WorkFileSink() {
    if (!background_) return;
    {
        const std::lock_guard lock(background_->mutex);
        background_->stopping = true;
    }
    background_->changed.notify_all();
    background_->writer.join();
}

void WorkFileSink::write_in_background() {
    Background& b = *background_;
    for (int next = 0;; next = 1 - next) {
        std::unique_lock lock(b.mutex);
        // What was handed over is written even when the sink goes.
        b.changed.wait(lock, [&] { return b.queued[next] || b.stopping; });
        if (!b.queued[next] || b.failed) return;
        lock.unlock();
        bool ok = true;
        std::string reason;
        try {
            write_now(b.blocks[next].get(), b.sizes[next]);
        } catch (const ConversionError& error) {
            ok = false;
            reason = error.reason();
        }
        lock.lock();
        b.queued[next] = false;
        if (!ok) {
            b.failed = true;
            b.reason = std::move(reason);
        }
        b.changed.notify_all();
        if (!ok) return;
    }
}

void WorkFileSink::write(const char* data, std::size_t size) {
    if (!background_) return write_now(data, size);
    Background& b = *background_;
    while (size > 0) {
        const std::size_t part = std::min(size, Background::kBlockBytes - b.used);
        std::memcpy(b.blocks[b.filling].get() + b.used, data, part);
        b.used += part;
        data += part;
        size -= part;
        if (b.used == Background::kBlockBytes && !b.hand_over())
            throw ConversionError(Failure::CannotWrite, b.reason);
    }
}

void WorkFileSink::finish() {
    const bool written = !background_ || background_->drain();
    // The room reserved past the end of what was written is given back, after
    // a failed write too: the work file is kept, with no more than its bytes.
    if (reserved_ > written_) {
        reserved_ = 0;
        if (::ftruncate(fd_, written_) != 0 && written)
            throw ConversionError(Failure::CannotWrite, std::strerror(errno));
    }
    if (!written) throw ConversionError(Failure::CannotWrite, background_->reason);
}

void WorkFileSink::write_now(const char* data, std::size_t size) {
#if defined(__linux__)
    if (to_reserve_ != 0) {
        // Only a help: a file system that cannot reserve room, or has too
        // little, is written as it would be without it. What a refusal may
        // have reserved all the same is given back like the rest.
        reserved_ = static_cast<off_t>(to_reserve_);
        to_reserve_ = 0;
        (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, reserved_);
    }
#endif
    // Counted as they go: what a write that fails halfway (at a file size
    // limit) put in the file stays there, and is not cut off with the room.
    while (size > 0) {
        const ssize_t put = ::write(fd_, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw ConversionError(Failure::CannotWrite, std::strerror(errno));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        written_ += static_cast<off_t>(put);
    }
    if (written_ - handed_to_disk_ >= kWritebackStretch) {
        if (writeback_) {
            writeback_->ask(written_);
        } else {
            // Failures are of no consequence here: fsync reports what matters.
            ::sync_file_range(fd_, handed_to_disk_, written_ - handed_to_disk_,
                              SYNC_FILE_RANGE_WRITE);
        }
        handed_to_disk_ = written_;
    }
}

}  // namespace bookconv
