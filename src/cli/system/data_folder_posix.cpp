// The POSIX side of the data folder's walk: each folder opened through the
// descriptor of the one above it, its entries told apart by the listing's
// own type where it gives one, and by a look through the link otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/system/data_folder.hpp"
#include "driver/system/interruptions.hpp"

namespace bookconv::cli {
namespace {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

class Walk {
  public:
    Walk(const std::string& root, const DataFileFound& found, std::string& problem)
        : root_(root), found_(found), problem_(problem) {}

    // Walks the folder open on `fd` (which it takes), at `path`.
    DataFolderWalk folder(int fd, const std::string& path) {
        if (pending_interruption() != 0) {
            ::close(fd);
            return DataFolderWalk::INTERRUPTED;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(path, error);
        }
        // A link back up to a folder on the way here: its names are known.
        for (const FolderIdentity& above : on_the_way_)
            if (above.device == st.st_dev && above.inode == st.st_ino) {
                ::close(fd);
                return DataFolderWalk::DONE;
            }
        DIR* const listing = ::fdopendir(fd);
        if (listing == nullptr) {
            const int error = errno;
            ::close(fd);
            return failed(path, error);
        }
        on_the_way_.push_back({st.st_dev, st.st_ino});
        const DataFolderWalk walked = entries(listing, path);
        on_the_way_.pop_back();
        ::closedir(listing);
        return walked;
    }

  private:
    DataFolderWalk entries(DIR* listing, const std::string& path) {
        const int fd = ::dirfd(listing);
        errno = 0;
        for (const dirent* entry; (entry = ::readdir(listing)) != nullptr; errno = 0) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
                    // A link that leads nowhere (or round in a loop) names no file.
                    if (errno == ENOENT || errno == ELOOP) continue;
                    return failed(path + "/" + name, errno);
                }
                is_folder = S_ISDIR(st.st_mode);
            }
            if (!is_folder) {
                found_(folders_, name);
                continue;
            }
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0) return failed(path + "/" + name, errno);
            folders_.push_back(name);
            const DataFolderWalk walked = folder(sub, path + "/" + name);
            folders_.pop_back();
            if (walked != DataFolderWalk::DONE) return walked;
        }
        if (errno != 0) return failed(path, errno);
        return DataFolderWalk::DONE;
    }

    DataFolderWalk failed(const std::string& path, int error) {
        problem_ = path == root_ ? "cannot read the data folder '" + path + "'"
                                 : "cannot read '" + path + "' in the data folder";
        problem_ += ": ";
        problem_ += std::strerror(error);
        return DataFolderWalk::FAILED;
    }

    const std::string& root_;
    const DataFileFound& found_;
    std::string& problem_;
    std::vector<std::string> folders_;
    std::vector<FolderIdentity> on_the_way_;
};

}  // namespace

DataFolderWalk walk_data_folder(const std::string& root, const DataFileFound& found,
                                std::string& problem) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    Walk walk(path, found, problem);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot read the data folder '" + root + "': " + std::strerror(errno);
        return DataFolderWalk::FAILED;
    }
    return walk.folder(fd, path);
}

}  // namespace bookconv::cli
