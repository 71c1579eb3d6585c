#include "driver/system/work_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failure.hpp"

namespace bookconv {
namespace {

// Whether `name` names the file open on `fd`, not following a link.
bool names_file(const std::string& name, int fd) {
    struct stat by_name, by_fd;
    return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// The work-file names in order, those of `reserved` left out; `take` makes
// one exclusively and returns false with EEXIST when it exists.
template <typename Take>
std::string first_free_name(const std::set<std::string>* reserved, Take take) {
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        if (reserved != nullptr && reserved->contains(name)) continue;
        if (take(name)) return name;
        if (errno != EEXIST) return {};
    }
}

// File systems that cannot make a file without a name say so in one of these.
bool unnamed_files_refused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

WorkFile create_work_file(const std::set<std::string>* reserved) {
    const int unnamed = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return WorkFile{{}, UniqueFd(unnamed), reserved};
    if (!unnamed_files_refused(errno))
        throw ConversionError(Failure::CannotCreateWorkFile, std::strerror(errno));
    int fd = -1;
    std::string name = first_free_name(reserved, [&fd](const std::string& name) {
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (name.empty()) throw ConversionError(Failure::CannotCreateWorkFile, std::strerror(errno));
    return WorkFile{std::move(name), UniqueFd(fd), reserved};
}

bool keep_work_file(WorkFile& work) {
    if (!work.name.empty()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(work.fd.get());
    work.name = first_free_name(work.reserved, [&self](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return !work.name.empty();
}

void remove_work_file(const WorkFile& work) {
    if (!work.name.empty() && names_file(work.name, work.fd.get())) ::unlink(work.name.c_str());
}

}  // namespace bookconv
