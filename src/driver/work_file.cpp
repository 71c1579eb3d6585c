#include "driver/work_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/text_stream.hpp"

namespace bookconv {
namespace {

constexpr std::string_view kTemporaryPrefix = ".bookconv-";

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a rename in the directory durable. A directory that cannot be synced
// (some file systems refuse) does not undo a replacement that has happened.
void sync_directory(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Gives the new file the book's owner, group and permission bits. The owner is
// set first because a change of owner clears the set-user-ID bit.
bool take_attributes(int fd, const struct stat& book) {
    struct stat own;
    if (::fstat(fd, &own) != 0) return false;
    if (own.st_uid != book.st_uid || own.st_gid != book.st_gid) {
        if (::fchown(fd, book.st_uid, book.st_gid) != 0 && errno != EPERM) return false;
    }
    return ::fchmod(fd, book.st_mode & 07777) == 0;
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

// The book lies on another file system than the work file: copy the text to
// a new file beside the book, complete it on disk, and rename that over the book.
void replace_across_file_systems(WorkFile& work, const std::string& book_path,
                                 const struct stat& book) {
    const std::string directory = directory_of(book_path);
    std::string temporary = directory + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) throw ConversionError(Failure::CannotReplace);
    const bool complete = copy_contents(work.fd.get(), fd.get()) &&
                          take_attributes(fd.get(), book) && ::fsync(fd.get()) == 0 && fd.close() &&
                          ::rename(temporary.c_str(), book_path.c_str()) == 0;
    if (!complete) {
        ::unlink(temporary.c_str());
        throw ConversionError(Failure::CannotReplace);
    }
    sync_directory(directory);
    work.fd.close();
    ::unlink(work.name.c_str());
}

}  // namespace

WorkFile create_work_file() {
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return WorkFile{std::move(name), UniqueFd(fd)};
        if (errno != EEXIST) throw ConversionError(Failure::CannotCreateWorkFile);
    }
}

void replace_book(WorkFile& work, const std::string& book_path, int book_fd) {
    struct stat book;
    if (::fstat(book_fd, &book) != 0) throw ConversionError(Failure::CannotReplace);
    if (!take_attributes(work.fd.get(), book)) throw ConversionError(Failure::CannotReplace);
    if (::fsync(work.fd.get()) != 0) throw ConversionError(Failure::CannotWrite);

    if (::rename(work.name.c_str(), book_path.c_str()) == 0) {
        work.fd.close();
        sync_directory(directory_of(book_path));
        return;
    }
    if (errno != EXDEV) throw ConversionError(Failure::CannotReplace);
    replace_across_file_systems(work, book_path, book);
}

}  // namespace bookconv
