#include "driver/work_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>

#include "common/text_stream.hpp"
#include "driver/file_attributes.hpp"

namespace bookconv {
namespace {

// Temporary names beside the book: a second name of the work file, or a copy
// of it on another file system, until it is renamed over the book.
constexpr std::string_view kTemporaryPrefix = ".bookconv-";
constexpr int kNameAttempts = 100;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporary_name(const std::string& directory) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = directory + "/" + std::string(kTemporaryPrefix);
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` names the file open on `fd`, not following a link.
bool names_file(const std::string& name, int fd) {
    struct stat by_name, by_fd;
    return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
           same_file(by_name, by_fd);
}

// Makes a rename in the directory durable. A directory that cannot be synced
// (some file systems refuse) does not undo a replacement that has happened.
void sync_directory(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

[[noreturn]] void fail(Failure failure) {
    throw ConversionError(failure);
}

// Where the complete conversion goes: in the book's place, which it takes
// only while the book is still what was opened, or to an output file of its
// own, which it replaces as a whole whatever it was.
struct Placement {
    const BookFile& book;
    std::string target;
    bool in_place;
    DirectorySyncs* later;
};

// The last step: `placed` (a file beside the target holding the complete new
// text) is renamed over the target.
void rename_over_target(const std::string& placed, const Placement& placement) {
    if (placement.in_place && !book_is_unchanged(placement.book)) {
        ::unlink(placed.c_str());
        fail(Failure::BookChanged);
    }
    if (::rename(placed.c_str(), placement.target.c_str()) != 0) {
        ::unlink(placed.c_str());
        fail(Failure::CannotReplace);
    }
}

// Renames `placed` over the target, makes the rename durable (now, or with
// the batch's other folders) and lets the work file's name go.
void put_in_place(const std::string& placed, const WorkFile& work, const Placement& placement,
                  const std::string& directory) {
    rename_over_target(placed, placement);
    if (placement.later != nullptr) {
        placement.later->add(directory);
    } else {
        sync_directory(directory);
    }
    remove_work_file(work);
}

// Gives the file open on `fd` a second, new name beside the book, through its
// descriptor: whatever has become of the work file's name, this is the file
// that was written. Returns false when no such link can be made.
bool link_beside_book(int fd, const std::string& directory, std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = temporary_name(directory);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        switch (errno) {
            case EEXIST:
                continue;
            case EXDEV:   // another mount after all
            case ENOENT:  // no /proc, or the work file has no name left
            case EPERM:   // a file system without hard links
            case EOPNOTSUPP:
            case EMLINK:
            case ENOSYS:
                return false;
            default:
                fail(Failure::CannotReplace);
        }
    }
    fail(Failure::CannotReplace);
}

// The book lies on the work file's file system: the work file gets a second
// name beside the book, which is renamed over it. Returns false, having
// changed nothing, when that cannot be done: the file systems differ after
// all (a bind mount), there is no /proc, the file system has no hard links,
// or the work file has lost its last name.
bool replace_on_same_file_system(WorkFile& work, const Placement& placement,
                                 const std::string& directory) {
    const BookFile& book = placement.book;
    const int fd = work.fd.get();
    if (!take_book_attributes(fd, book.fd.get(), book.at_open)) fail(Failure::CannotReplace);
    if (::fsync(fd) != 0) fail(Failure::CannotWrite);

    std::string placed;
    if (!link_beside_book(fd, directory, placed)) return false;
    put_in_place(placed, work, placement, directory);
    return true;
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

// The book lies on another file system than the work file, or the work file
// cannot be linked: its text is copied, through its descriptor, to a new
// private file beside the book, which is completed on disk and renamed over
// the book.
void replace_by_copy(WorkFile& work, const Placement& placement, const std::string& directory) {
    const BookFile& book = placement.book;
    std::string temporary = directory + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) fail(Failure::CannotReplace);
    const bool complete = copy_contents(work.fd.get(), fd.get()) &&
                          take_book_attributes(fd.get(), book.fd.get(), book.at_open) &&
                          ::fsync(fd.get()) == 0 && fd.close();
    if (!complete) {
        ::unlink(temporary.c_str());
        fail(Failure::CannotReplace);
    }
    put_in_place(temporary, work, placement, directory);
}

}  // namespace

WorkFile create_work_file() {
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return WorkFile{std::move(name), UniqueFd(fd)};
        if (errno != EEXIST) throw ConversionError(Failure::CannotCreateWorkFile);
    }
}

void remove_work_file(const WorkFile& work) {
    if (names_file(work.name, work.fd.get())) ::unlink(work.name.c_str());
}

void DirectorySyncs::add(const std::string& directory) {
    const std::lock_guard<std::mutex> lock(mutex_);
    directories_.insert(directory);
}

void DirectorySyncs::sync_all() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& directory : directories_) sync_directory(directory);
    directories_.clear();
}

namespace {

void place_conversion(WorkFile& work, const Placement& placement) {
    const std::string directory = directory_of(placement.target);
    try {
        struct stat folder, own;
        if (::stat(directory.c_str(), &folder) != 0 || ::fstat(work.fd.get(), &own) != 0) {
            fail(Failure::CannotReplace);
        }
        if (folder.st_dev == own.st_dev &&
            replace_on_same_file_system(work, placement, directory)) {
            return;
        }
        make_private(work.fd.get());
        replace_by_copy(work, placement, directory);
    } catch (const ConversionError&) {
        make_private(work.fd.get());
        throw;
    }
}

}  // namespace

void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs* later) {
    place_conversion(work, Placement{book, book.path, true, later});
}

void write_output(WorkFile& work, const BookFile& book, const std::string& output,
                  DirectorySyncs* later) {
    place_conversion(work, Placement{book, output, false, later});
}

}  // namespace bookconv
