// The least work any in-place converter of these books must do, as a yardstick
// for bookconv as a process: read the book 256 KiB at a time, drop carriage
// returns, write each line feed as CR LF (the line-end rule alone, no markup),
// start writeback every 2 MiB, flush the new file, rename it over the book and
// flush the folder. With --copy, the same system calls with the book's bytes
// written as they were read: no byte looked at, what the files alone cost.
//   floor [--copy] BOOK
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int fail(const char* what) {
    std::perror(what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool copy = argc == 3 && std::string(argv[1]) == "--copy";
    if (argc != 2 && !copy) {
        std::fprintf(stderr, "usage: floor [--copy] BOOK\n");
        return 2;
    }
    const std::string book = argv[argc - 1];
    const std::string work = book + ".floor";
    const int in = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("open book");
    const int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return fail("open work file");

    constexpr std::size_t kRead = 256 * 1024;
    constexpr off_t kWriteback = 2 << 20;
    std::vector<char> input(kRead), output(2 * kRead);
    off_t written = 0, handed = 0;
    for (;;) {
        const ssize_t got = ::read(in, input.data(), kRead);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("read");
        if (got == 0) break;
        if (copy) {
            if (!write_all(out, input.data(), static_cast<std::size_t>(got))) return fail("write");
            written += got;
            if (written - handed >= kWriteback) {
                ::sync_file_range(out, handed, written - handed, SYNC_FILE_RANGE_WRITE);
                handed = written;
            }
            continue;
        }
        char* o = output.data();
        const char* p = input.data();
        const char* const end = p + got;
        while (p < end) {
            const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const char* stop = lf ? static_cast<const char*>(lf) : end;
            while (p < stop) {  // carriage returns are dropped
                const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
                const char* run_end = cr ? static_cast<const char*>(cr) : stop;
                std::memcpy(o, p, static_cast<std::size_t>(run_end - p));
                o += run_end - p;
                p = cr ? run_end + 1 : stop;
            }
            if (lf) {
                *o++ = '\r';
                *o++ = '\n';
                ++p;
            }
        }
        const std::size_t size = static_cast<std::size_t>(o - output.data());
        if (!write_all(out, output.data(), size)) return fail("write");
        written += static_cast<off_t>(size);
        if (written - handed >= kWriteback) {
            ::sync_file_range(out, handed, written - handed, SYNC_FILE_RANGE_WRITE);
            handed = written;
        }
    }
    if (::fsync(out) != 0 || ::close(out) != 0) return fail("fsync");
    if (::rename(work.c_str(), book.c_str()) != 0) return fail("rename");
    const std::size_t slash = book.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : book.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::close(in);
    return 0;
}
