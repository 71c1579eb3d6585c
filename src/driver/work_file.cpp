/*
 * Tries numbered names until one can be created, and later unlinks that name only if it still
 * leads to the open descriptor.
 */
#include "driver/work_file.hpp"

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
    // Inode numbers repeat across file systems, so the device must match too; a name already gone
    // counts as no match.
    return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

}  // namespace

WorkFile create_work_file(const std::set<std::string>* reserved) {
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        if (reserved != nullptr && reserved->contains(name)) continue;
        // O_EXCL makes the existence test and the creation one atomic step.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return WorkFile{std::move(name), UniqueFd(fd)};
        // Errors other than a taken name, such as an unwritable directory, could recur for every
        // number and keep the loop going.
        if (errno != EEXIST)
            throw ConversionError(Failure::CannotCreateWorkFile, std::strerror(errno));
    }
}

void remove_work_file(const WorkFile& work) {
    if (names_file(work.name, work.fd.get())) ::unlink(work.name.c_str());
}

}  // namespace bookconv
