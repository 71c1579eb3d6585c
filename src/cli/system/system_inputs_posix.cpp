#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/system/system_inputs.hpp"
#include "common/failure.hpp"
#include "driver/system/interruptions.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::cli {

bool read_whole_file(const std::string& path, std::string& bytes, std::string& reason) {
    // Without blocking, so that every wait is one a signal ends: a FIFO
    // with no writer yet, a pipe or a terminal that says nothing.
    const UniqueFd fd(path == "-"
                          ? standard_stream_without_waits(STDIN_FILENO)
                          : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // A FIFO, a pipe or a terminal is read once it has something (or has
    // ended: poll tells a FIFO's end only once a writer has come and gone).
    const bool waits = !S_ISREG(st.st_mode);
    char buffer[64 * 1024];
    for (;;) {
        if ((waits && !wait_for(fd.get(), POLLIN)) || pending_interruption() != 0) {
            reason.clear();  // a signal: the run ends by it
            return false;
        }
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool list_text_as_names(std::string&, std::string&) {
    return true;
}

namespace {

[[noreturn]] void cannot_read_input(const std::string& what) {
    throw ConversionError(Failure::CannotOpenBook, what + ": " + std::strerror(errno));
}

}  // namespace

// A pipe or a terminal without blocking, so that its reader waits in steps a
// signal ends (FdSource does).
FileHandle standard_input() {
    UniqueFd input(standard_stream_without_waits(STDIN_FILENO));
    if (!input.valid()) cannot_read_input("standard input");
    return input;
}

FileHandle standard_input_as_file() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0) cannot_read_input("standard input");
    if (S_ISREG(st.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) return standard_input();
    FileHandle copy = make_temporary_file("input");
    if (!copy.valid()) cannot_read_input("a temporary file");
    const UniqueFd input(standard_stream_without_waits(STDIN_FILENO));
    if (!input.valid()) cannot_read_input("standard input");
    char buffer[64 * 1024];
    for (std::int64_t copied = 0;;) {
        check_interruption();
        const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (!wait_for(input.get(), POLLIN)) check_interruption();
            continue;
        }
        if (got < 0) cannot_read_input("standard input");
        if (got == 0) break;
        // Written at offsets: the file's own position stays at its start,
        // where the conversion reads it from.
        for (ssize_t done = 0; done < got;) {
            const long long put =
                write_at(copy, buffer + done, static_cast<std::size_t>(got - done), copied + done);
            if (put < 0 && interrupted_call()) continue;
            if (put <= 0) cannot_read_input("a temporary file");
            done += static_cast<ssize_t>(put);
        }
        copied += got;
    }
    return copy;
}

}  // namespace bookconv::cli
