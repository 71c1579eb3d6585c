#include "driver/system/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>

#include "common/text_stream.hpp"
#include "driver/system/posix/file_attributes.hpp"

namespace bookconv {
namespace {

// Temporary names beside the target: a second name of the work file, or a
// copy of it on another file system, until it is renamed over the target.
constexpr std::string_view kTemporaryPrefix = ".bookconv-";
constexpr int kNameAttempts = 100;

[[noreturn]] void fail(Failure failure, std::string reason = {}) {
    throw ConversionError(failure, std::move(reason));
}

// Where the complete conversion is renamed to: a name in an open folder.
struct Target {
    UniqueFd folder;
    std::string folder_path;  // for syncing it with a batch's other folders
    std::string name;
};

std::string temporary_name() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name(kTemporaryPrefix);
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

UniqueFd open_folder(int at, const std::string& name, int flags = 0) {
    return UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
}

// Makes the renames in a folder durable. A folder that cannot be synced
// (some file systems refuse) does not undo a replacement that has happened.
void sync_directory(const std::string& directory) {
    const UniqueFd fd = open_folder(AT_FDCWD, directory);
    if (fd.valid()) ::fsync(fd.get());
}

void sync_now_or_later(const std::string& directory, DirectorySyncs* later) {
    if (later != nullptr) {
        later->add(directory);
    } else {
        sync_directory(directory);
    }
}

// Whether the file open on `fd` (`own`, filled in) is on the folder's file system.
bool on_file_system_of(int folder, int fd, struct stat& own) {
    struct stat in;
    if (::fstat(folder, &in) != 0 || ::fstat(fd, &own) != 0)
        fail(Failure::CannotReplace, std::strerror(errno));
    return in.st_dev == own.st_dev;
}

// Gives the file open on `fd` a second, new name in the target's folder,
// through its descriptor: whatever has become of the work file's name, this
// is the file that was written. Returns "" when no such link can be made: the
// file systems differ after all (a bind mount), there is no /proc, the file
// system has no hard links, or the work file has lost its last name.
std::string link_beside(int fd, int folder) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temporary_name();
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        switch (errno) {
            case EEXIST:
                continue;
            case EXDEV:
            case ENOENT:
            case EPERM:
            case EOPNOTSUPP:
            case EMLINK:
            case ENOSYS:
                return "";
            default:
                fail(Failure::CannotReplace, std::strerror(errno));
        }
    }
    fail(Failure::CannotReplace);
}

bool copy_contents(int from, int to) {
    constexpr std::size_t kChunk = kStreamBufferBytes;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(from, buffer.get(), kChunk, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(to, buffer.get(), static_cast<std::size_t>(got))) return false;
        offset += got;
    }
}

// A new private file in `folder`, under a temporary name.
UniqueFd create_beside(int folder, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = temporary_name();
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// A copy of the work file's text, through its descriptor, in a new private
// file beside the target, complete on disk with the book's attributes: for a
// target on another file system, or a work file that cannot be linked. Where
// the target's file system can, the copy is made without a name and is given
// one only once it is complete, just before it is renamed over the target, so
// that a run killed while it copies leaves nothing beside the book.
std::string copy_beside(const WorkFile& work, const BookFile& book, int folder) {
    make_private(work.fd.get());
    std::string temporary;
    UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const bool unnamed = fd.valid();
    // File systems that cannot make a file without a name say so in one of these.
    if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail(Failure::CannotReplace, std::strerror(errno));
    if (!unnamed) fd = create_beside(folder, temporary);
    if (!fd.valid()) fail(Failure::CannotReplace, std::strerror(errno));
    bool complete = copy_contents(work.fd.get(), fd.get()) &&
                    take_book_attributes(fd.get(), book.fd.get(), book.at_open) &&
                    ::fsync(fd.get()) == 0;
    if (complete && unnamed) {
        temporary = link_beside(fd.get(), folder);
        complete = !temporary.empty();
        if (!complete) errno = EOPNOTSUPP;
    }
    complete = fd.close() && complete;
    if (!complete) {
        const int error = errno;
        if (!temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
        fail(Failure::CannotReplace, std::strerror(error));
    }
    return temporary;
}

// The last step: `placed` takes the target's name in one rename — a book only
// while it is still the file that was opened, unchanged; an output only while
// what has that name is a regular file, or nothing. On failure `placed` is
// still there, for the caller to remove.
void rename_over_target(const std::string& placed, const Target& target, const BookFile* book) {
    const int folder = target.folder.get();
    struct stat there;
    if (book != nullptr) {
        if (std::string changed = how_book_changed(*book); !changed.empty())
            fail(Failure::BookChanged, std::move(changed));
    }
    if (book == nullptr &&
        ::fstatat(folder, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(there.st_mode)) {
        fail(Failure::CannotReplace, "the output is there and is not a regular file");
    }
    if (::renameat(folder, placed.c_str(), folder, target.name.c_str()) != 0)
        fail(Failure::CannotReplace, std::strerror(errno));
}

// Puts the work file's text under the target's name. `book` is given when the
// target is the book itself.
void place_conversion(WorkFile& work, const BookFile& origin, const Target& target,
                      const BookFile* book, DirectorySyncs* later) {
    const int fd = work.fd.get();
    const int folder = target.folder.get();
    std::string placed;
    bool linked = false;  // `placed` is a second name of the work file, not a copy
    try {
        struct stat own;
        if (on_file_system_of(folder, fd, own)) {
            // The book's owner, mode and attributes, then the text on disk,
            // before a second name beside the target makes it reachable there.
            if (!take_book_attributes(fd, origin.fd.get(), origin.at_open, &own))
                fail(Failure::CannotReplace, std::strerror(errno));
            if (::fsync(fd) != 0) fail(Failure::CannotWrite, std::strerror(errno));
            placed = link_beside(fd, folder);
            linked = !placed.empty();
        }
        if (placed.empty()) placed = copy_beside(work, origin, folder);
        // The one step that changes the target, atomic.
        rename_over_target(placed, target, book);
        placed.clear();  // it is the target's name now
        linked = false;
        // The rename made durable, now or with the batch's other folders.
        sync_now_or_later(target.folder_path, later);
        // The work file's name goes, while it still names the file written.
        remove_work_file(work);
    } catch (const ConversionError&) {
        make_private(fd);
        // A work file made without a name is given its own before the name
        // beside the target goes: once it has had a name and lost it, it can
        // no longer be given one.
        if (linked) keep_work_file(work);
        if (!placed.empty()) ::unlinkat(folder, placed.c_str(), 0);
        throw;
    }
}

std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder of an output, made as needed: the folder given, then each folder
// of the path below it, entered without following a link.
Target output_target(const OutputPath& output, DirectorySyncs* later) {
    Target target{open_folder(AT_FDCWD, output.folder), output.folder, {}};
    if (!target.folder.valid() && errno == ENOENT) {
        std::error_code error;
        std::filesystem::create_directories(output.folder, error);
        target.folder = open_folder(AT_FDCWD, output.folder);
    }
    if (!target.folder.valid()) fail(Failure::CannotReplace, std::strerror(errno));
    std::string_view rest = output.below;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;
         rest.remove_prefix(slash + 1)) {
        const std::string name(rest.substr(0, slash));
        if (name.empty()) continue;
        if (::mkdirat(target.folder.get(), name.c_str(), 0777) == 0) {
            sync_now_or_later(target.folder_path, later);  // the new folder's entry
        }
        UniqueFd next = open_folder(target.folder.get(), name, O_NOFOLLOW);
        if (!next.valid()) {
            fail(Failure::CannotReplace, target.folder_path + "/" + name +
                                             (errno == ELOOP || errno == ENOTDIR
                                                  ? ": not a folder (a link or a file)"
                                                  : std::string(": ") + std::strerror(errno)));
        }
        target.folder = std::move(next);
        target.folder_path += "/" + name;
    }
    target.name = std::string(rest);
    return target;
}

}  // namespace

void DirectorySyncs::add(const std::string& directory) {
    const std::lock_guard<std::mutex> lock(mutex_);
    directories_.insert(directory);
}

void DirectorySyncs::sync_all() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& directory : directories_) sync_directory(directory);
    directories_.clear();
}

void check_replaceable(const BookFile&) {}

void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs* later) {
    const auto [folder, name] = split_path(book.path);
    Target target{open_folder(AT_FDCWD, folder), folder, name};
    if (!target.folder.valid()) {
        const int error = errno;
        make_private(work.fd.get());
        fail(Failure::CannotReplace, std::strerror(error));
    }
    place_conversion(work, book, target, &book, later);
}

void write_output(WorkFile& work, const BookFile& book, const OutputPath& output,
                  DirectorySyncs* later) {
    Target target;
    try {
        target = output_target(output, later);
    } catch (const ConversionError&) {
        make_private(work.fd.get());
        throw;
    }
    place_conversion(work, book, target, nullptr, later);
}

}  // namespace bookconv
