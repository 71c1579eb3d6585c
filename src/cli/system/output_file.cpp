#include "cli/system/output_file.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>

#include "cli/system/console.hpp"
#include "driver/system/interruptions.hpp"

namespace bookconv::cli {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

#if defined(_WIN32)

// A pipe's reader that goes away fails the write at once, and a named pipe
// with no reader cannot be opened: nothing here waits beyond Ctrl-C.
OutputFile::Status OutputFile::open(const std::string& path, std::string& reason) {
    std::wstring wide;
    if (!system_name(path, wide, reason)) return Status::FAILED;
    fd_ = FileHandle(CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (fd_.valid()) return Status::OPEN;
    reason = system_reason();
    return Status::FAILED;
}

// A console gets the report's UTF-8 as UTF-16, as it gets every other line.
void OutputFile::use_standard_output() {
    fd_ = FileHandle(reinterpret_cast<void*>(_get_osfhandle(1)));
    own_fd_ = false;
    console_ = is_console_handle(fd_.get());
}

// A file has a size; a pipe has none (even where the system calls it a disk
// file, as Wine may for a pipe of the host), and an empty file needs nothing.
void OutputFile::truncate_regular_file() {
    LARGE_INTEGER size;
    if (GetFileType(fd_.get()) != FILE_TYPE_DISK || !GetFileSizeEx(fd_.get(), &size) ||
        size.QuadPart == 0)
        return;
    if (!SetEndOfFile(fd_.get())) {
        failed_ = true;
        failed_because(system_reason());
    }
}

bool OutputFile::put(const char* data, std::size_t size) {
    if (console_ && !write_console(fd_.get(), {data, size}, console_tail_)) {
        failed_because(system_reason());
        return false;
    }
    if (console_) return true;
    while (size > 0) {
        if (pending_interruption() != 0) {
            failed_because("a signal ended the wait for its reader");
            return false;
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        // A pipe whose reader is slow waits here; Ctrl-C cancels the wait.
        const BlockingCall may_wait;
        if (!WriteFile(fd_.get(), data, want, &done, nullptr) || done == 0) {
            failed_because(system_reason());
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

#else

constexpr int kWaitStepMilliseconds = 100;

OutputFile::Status OutputFile::open(const std::string& path, std::string& reason) {
    for (;;) {
        // Without blocking: a FIFO with no reader refuses at once (ENXIO).
        fd_ = UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        if (fd_.valid()) return Status::OPEN;
        if (errno != ENXIO && errno != EINTR) {
            reason = std::strerror(errno);
            return Status::FAILED;
        }
        if (pending_interruption() != 0) return Status::INTERRUPTED;
        ::poll(nullptr, 0, kWaitStepMilliseconds);
    }
}

// A description of its own where standard output is a pipe, a FIFO or a
// terminal: its writes never block, and a full pipe is waited for in steps.
void OutputFile::use_standard_output() {
    const int own = standard_stream_without_waits(STDOUT_FILENO);
    fd_ = UniqueFd(own >= 0 ? own : STDOUT_FILENO);
    own_fd_ = own >= 0;
}

void OutputFile::truncate_regular_file() {
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0) {
        failed_ = true;
        failed_because(std::strerror(errno));
    }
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
        if (done < 0 && errno != EAGAIN) {
            failed_because(std::strerror(errno));
            return false;
        }
        if (done == 0) {
            failed_because("nothing could be written");
            return false;
        }
        // A full pipe: wait for its reader in steps a signal can end.
        if (pending_interruption() != 0) {
            failed_because("a signal ended the wait for its reader");
            return false;
        }
        pollfd wait{fd_.get(), POLLOUT, 0};
        ::poll(&wait, 1, kWaitStepMilliseconds);
    }
    return true;
}

#endif

void OutputFile::failed_because(std::string why) {
    if (why_failed_.empty()) why_failed_ = std::move(why);
}

void OutputFile::drain() {
    if (!failed_ && !buffer_.empty()) failed_ = !put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void OutputFile::write(const char* data, std::size_t size) {
    if (failed_) return;
    if (buffer_.size() + size > kBufferBytes) drain();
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
    if (!fd_.close()) {
#if defined(_WIN32)
        failed_because(system_reason());
#else
        failed_because(std::strerror(errno));
#endif
        return false;
    }
    return !failed_;
}

}  // namespace bookconv::cli
