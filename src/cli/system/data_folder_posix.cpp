// The POSIX side of the data folder's walk. Listing a folder of a thousand
// names is the system's work (half the time of reading a data folder of a
// hundred thousand files), so folders are listed on several threads at once,
// each opened through the descriptor of the one above it and its entries
// told apart by the listing's own type where it gives one, by a look through
// the link otherwise. The names each folder holds are handed to the calling
// thread as one listing, and only that thread tells of them: the index is
// built on one thread while the folders are still being listed.
//
// A folder waits in the queue with its descriptor open; when many wait, a
// thread walks the folders it finds below its own itself, depth first, each
// opened only when its turn comes, so that the descriptors open stay few
// whatever the shape of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/system/data_folder.hpp"
#include "cli/system/system_paths.hpp"
#include "driver/system/interruptions.hpp"

namespace bookconv::cli {
namespace {

// Threads that list folders: more gain nothing on one disk.
constexpr unsigned kMostListingThreads = 8;
// Folders waiting, each with its descriptor, before a thread walks on alone.
constexpr std::size_t kMostWaitingFolders = 16;

struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

// A folder to list: open on `fd`, at `path`, reached through `folders`
// from the data folder, below the folders `above` (to know a link back up).
struct Folder {
    int fd;
    std::string path;
    std::vector<std::string> folders;
    std::vector<FolderIdentity> above;
};

// The files of one folder, each name ended by a NUL.
struct Listing {
    std::vector<std::string> folders;
    std::string names;
};

class Walk {
  public:
    explicit Walk(std::string root) : root_(std::move(root)) {}

    DataFolderWalk run(int root_fd, const DataFileFound& found, std::string& problem) {
        waiting_.push_back({root_fd, root_, {}, {}});
        unfinished_ = 1;
        std::vector<std::thread> threads;
        const unsigned count = std::min(available_processors(), kMostListingThreads);
        try {
            for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { list_folders(); });
        } catch (const std::system_error&) {
            // No thread to be had: this one lists them all, then tells.
            if (threads.empty()) list_folders();
        }
        tell(found);
        for (std::thread& thread : threads) thread.join();
        for (const Folder& folder : waiting_) ::close(folder.fd);
        if (interrupted_) return DataFolderWalk::INTERRUPTED;
        if (failure_.empty()) return DataFolderWalk::DONE;
        problem = failure_;
        return DataFolderWalk::FAILED;
    }

  private:
    // On the calling thread: each listing told as it comes, until every
    // folder is listed (or a held signal stops the walk).
    void tell(const DataFileFound& found) {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!listed_.empty()) {
                Listing listing = std::move(listed_.front());
                listed_.pop_front();
                lock.unlock();
                for (std::size_t at = 0; at < listing.names.size();) {
                    const std::size_t end = listing.names.find('\0', at);
                    found(listing.folders, std::string_view(listing.names).substr(at, end - at));
                    at = end + 1;
                }
                lock.lock();
            }
            if (unfinished_ == 0) return;
            // The folders still waiting are not listed: the run ends.
            if (pending_interruption() != 0) {
                interrupted_ = stopping_ = true;
                work_.notify_all();
                return;
            }
            told_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    // On each listing thread: folders taken from the queue until none is
    // left or waited for.
    void list_folders() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return !waiting_.empty() || unfinished_ == 0 || stopping_; });
            if (stopping_ || waiting_.empty()) return;
            Folder folder = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            list(std::move(folder));
            lock.lock();
            if (--unfinished_ == 0) work_.notify_all();
            told_.notify_one();
        }
    }

    // Lists one folder (and, when many wait, those below it), taking its
    // descriptor.
    void list(Folder folder) {
        struct stat st;
        if (::fstat(folder.fd, &st) != 0) {
            failed(folder.path, errno);
            ::close(folder.fd);
            return;
        }
        // A link back up to a folder on the way here: its names are known.
        for (const FolderIdentity& above : folder.above)
            if (above.device == st.st_dev && above.inode == st.st_ino) {
                ::close(folder.fd);
                return;
            }
        DIR* const dir = ::fdopendir(folder.fd);
        if (dir == nullptr) {
            failed(folder.path, errno);
            ::close(folder.fd);
            return;
        }
        folder.above.push_back({st.st_dev, st.st_ino});
        Listing listing{folder.folders, {}};
        std::vector<std::string> below;  // folders walked here, not queued
        errno = 0;
        for (const dirent* entry; (entry = ::readdir(dir)) != nullptr; errno = 0) {
            const char* const name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat target;
                if (::fstatat(::dirfd(dir), name, &target, 0) != 0) {
                    // A link that leads nowhere (or round in a loop) names no file.
                    if (errno == ENOENT || errno == ELOOP) continue;
                    failed(folder.path + "/" + name, errno);
                    continue;
                }
                is_folder = S_ISDIR(target.st_mode);
            }
            if (!is_folder) {
                listing.names += name;
                listing.names += '\0';
                continue;
            }
            std::unique_lock lock(mutex_);
            if (waiting_.size() >= kMostWaitingFolders) {
                lock.unlock();
                below.push_back(name);
                continue;
            }
            lock.unlock();
            Folder sub = open_below(dir, folder, name);
            if (sub.fd < 0) continue;
            lock.lock();
            waiting_.push_back(std::move(sub));
            ++unfinished_;
            work_.notify_one();
        }
        if (errno != 0) failed(folder.path, errno);
        {
            std::lock_guard lock(mutex_);
            if (!listing.names.empty()) listed_.push_back(std::move(listing));
        }
        told_.notify_one();
        for (const std::string& name : below) {
            if (stopped()) break;
            Folder sub = open_below(dir, folder, name);
            if (sub.fd >= 0) list(std::move(sub));
        }
        ::closedir(dir);
    }

    // The folder `name` in `folder`, open (its descriptor -1 when it cannot
    // be opened, which is told).
    Folder open_below(DIR* dir, const Folder& folder, const std::string& name) {
        Folder sub{-1, folder.path + "/" + name, folder.folders, folder.above};
        sub.folders.push_back(name);
        sub.fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub.fd < 0) failed(sub.path, errno);
        return sub;
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Of the folders that could not be read, the first by name is the one
    // said, so that a run says the same whichever thread met which first.
    void failed(const std::string& path, int error) {
        std::string problem = path == root_ ? "cannot read the data folder '" + path + "'"
                                            : "cannot read '" + path + "' in the data folder";
        problem += ": ";
        problem += std::strerror(error);
        std::lock_guard lock(mutex_);
        if (failure_.empty() || path < failure_path_) {
            failure_ = std::move(problem);
            failure_path_ = path;
        }
    }

    const std::string root_;
    std::mutex mutex_;
    std::condition_variable work_, told_;
    std::deque<Folder> waiting_;
    std::deque<Listing> listed_;
    std::size_t unfinished_ = 0;  // folders waiting or being listed
    bool stopping_ = false, interrupted_ = false;
    std::string failure_, failure_path_;
};

}  // namespace

DataFolderWalk walk_data_folder(const std::string& root, const DataFileFound& found,
                                std::string& problem) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot read the data folder '" + root + "': " + std::strerror(errno);
        return DataFolderWalk::FAILED;
    }
    return Walk(path).run(fd, found, problem);
}

}  // namespace bookconv::cli
