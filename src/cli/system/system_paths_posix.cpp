/*
 * Answers questions about paths, open streams and processors through POSIX calls, and reads
 * folders through descriptors. Path lookups and folder entries go through one conversion from
 * stat, so their identities are comparable with those taken from an open stream. A WalkFolder must
 * be opened, by path or inside a parent, before its names are listed or looked up. Failures come
 * back as return values, in several calls with the system's error text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "cli/system/system_paths.hpp"

namespace bookconv::cli {
namespace {

FileStatus status_of(const struct stat& st) {
    FileKind kind = FileKind::OTHER;
    if (S_ISDIR(st.st_mode))
        kind = FileKind::FOLDER;
    else if (S_ISREG(st.st_mode))
        kind = FileKind::REGULAR;
    else if (S_ISLNK(st.st_mode))
        kind = FileKind::LINK;
    // Device and inode together identify a file, so two hard links to it compare equal.
    return {kind, {st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

bool file_status(const std::string& path, bool follow_links, FileStatus& status,
                 LookFailure& failure) {
    struct stat st;
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        // Only a missing entry, or a path that runs through something other than a folder, counts
        // as absent; a permission error does not.
        failure = {std::strerror(errno), errno == ENOENT || errno == ENOTDIR};
        return false;
    }
    status = status_of(st);
    return true;
}

bool can_make_files_in(const std::string& folder, std::string& reason) {
    // Making an entry takes both write and search permission, checked here for the effective user,
    // not the real one.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

std::optional<FileIdentity> regular_stream_identity(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool is_standard_output(const FileHandle& file) {
    struct stat of_file, of_stdout;
    return ::fstat(file.get(), &of_file) == 0 && ::fstat(STDOUT_FILENO, &of_stdout) == 0 &&
           of_file.st_dev == of_stdout.st_dev && of_file.st_ino == of_stdout.st_ino;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<std::string> resolved_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string resolved_path(resolved);
    std::free(resolved);
    return resolved_path;
}

std::string below_here(const std::string& absolute) {
    const std::optional<std::string> here = resolved_path(".");
    // The added slash keeps /home/user from matching when here is /home/u; /home/u/b/x.txt gives
    // b/x.txt. At the root the prefix would be "//", so the path stays absolute.
    if (!here || *here == "/" || !absolute.starts_with(*here + "/")) return absolute;
    return absolute.substr(here->size() + 1);
}

std::string system_path(const std::string& path) {
    return path;
}

std::string location_key(const std::string& path) {
    std::error_code error;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error)
        .string();
}

std::string name_key(std::string_view relative) {
    return std::string(relative);
}

std::string output_name_problem(const std::string&) {
    return "";
}

WalkFolder::WalkFolder(WalkFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), listing_(std::exchange(other.listing_, nullptr)) {}

WalkFolder::~WalkFolder() {
    // closedir also closes the descriptor, so closing fd_ as well would be a double close.
    if (listing_ != nullptr)
        ::closedir(static_cast<DIR*>(listing_));
    else if (fd_ >= 0)
        ::close(fd_);
}

bool WalkFolder::open(const std::string& path, std::string& reason) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) reason = std::strerror(errno);
    return fd_ >= 0;
}

bool WalkFolder::open_in(const WalkFolder& parent, const std::string& name, std::string& reason) {
    // Unlike open, this refuses a link as the last component, even if the entry was swapped for
    // one after it was listed.
    fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) reason = std::strerror(errno);
    return fd_ >= 0;
}

WalkFolder::Listed WalkFolder::list(std::vector<std::string>& names,
                                    bool (*maybe_book)(std::string_view), std::string& reason) {
    // On failure the descriptor still belongs to fd_, and the destructor closes it.
    DIR* const listing = ::fdopendir(fd_);
    if (listing == nullptr) {
        reason = std::strerror(errno);
        return Listed::NONE;
    }
    listing_ = listing;  // the listing owns the descriptor now
    errno = 0;
    // readdir returns null both at the end and on an error, so errno is cleared before each call,
    // also after a continue.
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr; errno = 0) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A name that says it is neither a folder nor a book needs no look.
        if (entry->d_type == DT_LNK) continue;
        // Some file systems report no type; such entries are kept, and status can settle what they
        // are.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && !maybe_book(name)) continue;
        names.emplace_back(name);
    }
    if (errno == 0) return Listed::ALL;
    reason = std::strerror(errno);
    return Listed::PART;
}

bool WalkFolder::status(const std::string& name, FileStatus& status, std::string& reason) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    status = status_of(st);
    return true;
}

unsigned available_processors() {
#if defined(__linux__)
    cpu_set_t set;
    // Counts the processors this process may run on, which can be fewer than the machine has.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace bookconv::cli
