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
    // mkostemp makes it exclusively, 0600, under a name no other file has.
    std::string name = std::string(kWorkingPrefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw ConversionError(Failure::CannotCreateWorkFile, std::strerror(errno));
    return WorkFile{std::move(name), UniqueFd(fd), reserved};
}

bool keep_work_file(WorkFile& work) {
    if (is_kept(work)) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(work.fd.get());
    const std::string working = work.name;
    std::string kept = first_free_name(work.reserved, [&](const std::string& name) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        // Without /proc, a file that has a name is linked by it, while it
        // still names the file written.
        if (errno == EEXIST || working.empty() || !names_file(working, work.fd.get())) return false;
        return ::link(working.c_str(), name.c_str()) == 0;
    });
    if (kept.empty()) return false;
    if (!working.empty() && names_file(working, work.fd.get())) ::unlink(working.c_str());
    work.name = std::move(kept);
    return true;
}

void remove_work_file(const WorkFile& work) {
    if (!work.name.empty() && names_file(work.name, work.fd.get())) ::unlink(work.name.c_str());
}

}  // namespace bookconv
