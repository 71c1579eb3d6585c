// The run's temporary files on POSIX: unnamed (O_TMPFILE) in $TMPDIR or /tmp,
// read and written with pread and pwrite.
#include "driver/system/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bookconv {

long long write_at(const FileHandle& file, const char* data, std::size_t size,
                   std::int64_t offset) {
    return ::pwrite(file.get(), data, size, static_cast<off_t>(offset));
}

long long read_from(const FileHandle& file, char* data, std::size_t size, std::int64_t offset) {
    return ::pread(file.get(), data, size, static_cast<off_t>(offset));
}

bool interrupted_call() {
    return errno == EINTR;
}

bool truncate_file(const FileHandle& file) {
    return ::ftruncate(file.get(), 0) == 0;
}

bool rewind_file(const FileHandle& file) {
    return ::lseek(file.get(), 0, SEEK_SET) == 0;
}

std::string last_error_text() {
    return std::strerror(errno);
}

std::string temporary_folder() {
    const char* const tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : ".";
}

std::string temporary_room_problem(const std::string& reason) {
    return "the temporary folder '" + temporary_folder() + "' cannot be used: " + reason;
}

FileHandle make_temporary_file(const char* purpose) {
    const std::string folder = temporary_folder();
    FileHandle fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    // A file system without unnamed files: a named one, its name gone at once.
    std::string name = folder + "/.bookconv-" + purpose + "-XXXXXX";
    fd = FileHandle(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) ::unlink(name.c_str());
    return fd;
}

}  // namespace bookconv
