#include "driver/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

[[noreturn]] void fail(Failure failure) {
    throw ConversionError(failure);
}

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

// Makes a rename in the directory durable. A directory that cannot be synced
// (some file systems refuse) does not undo a replacement that has happened.
void sync_directory(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Where the complete conversion goes: in the book's place, which it takes
// only while the book is still what was opened, or to an output file of its
// own, which it replaces as a whole.
struct Placement {
    const BookFile& book;
    std::string target;
    bool in_place;
    DirectorySyncs* later;
};

bool on_file_system_of(const std::string& directory, int fd) {
    struct stat folder, own;
    if (::stat(directory.c_str(), &folder) != 0 || ::fstat(fd, &own) != 0) {
        fail(Failure::CannotReplace);
    }
    return folder.st_dev == own.st_dev;
}

// Gives the file open on `fd` a second, new name beside the book, through its
// descriptor: whatever has become of the work file's name, this is the file
// that was written. Returns "" when no such link can be made: the file
// systems differ after all (a bind mount), there is no /proc, the file system
// has no hard links, or the work file has lost its last name.
std::string link_beside(int fd, const std::string& directory) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temporary_name(directory);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
                fail(Failure::CannotReplace);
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

// A copy of the work file's text, through its descriptor, in a new private
// file beside the book, complete on disk with the book's attributes: for a
// book on another file system, or a work file that cannot be linked.
std::string copy_beside(const WorkFile& work, const BookFile& book, const std::string& directory) {
    make_private(work.fd.get());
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
    return temporary;
}

// The last step: `placed` takes the target's name in one rename — for a book
// only while it is still the file that was opened, unchanged.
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

void place_conversion(WorkFile& work, const Placement& placement) {
    const std::string directory = directory_of(placement.target);
    const BookFile& book = placement.book;
    const int fd = work.fd.get();
    try {
        std::string placed;
        if (on_file_system_of(directory, fd)) {
            // The book's owner, mode and attributes, then the text on disk,
            // before a second name beside the book makes it reachable there.
            if (!take_book_attributes(fd, book.fd.get(), book.at_open))
                fail(Failure::CannotReplace);
            if (::fsync(fd) != 0) fail(Failure::CannotWrite);
            placed = link_beside(fd, directory);
        }
        if (placed.empty()) placed = copy_beside(work, book, directory);
        // The one step that changes the target, atomic.
        rename_over_target(placed, placement);
        // The rename made durable, now or with the batch's other folders.
        if (placement.later != nullptr) {
            placement.later->add(directory);
        } else {
            sync_directory(directory);
        }
        // The work file's name goes, while it still names the file written.
        remove_work_file(work);
    } catch (const ConversionError&) {
        make_private(fd);
        throw;
    }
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

void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs* later) {
    place_conversion(work, Placement{book, book.path, true, later});
}

void write_output(WorkFile& work, const BookFile& book, const std::string& output,
                  DirectorySyncs* later) {
    place_conversion(work, Placement{book, output, false, later});
}

}  // namespace bookconv
