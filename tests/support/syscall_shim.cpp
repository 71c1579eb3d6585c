// Loaded into the program with LD_PRELOAD by the tests of how a book is
// replaced. It wraps the calls that decide whether a book survives (read,
// fsync, linkat, rename and renameat, unlink and unlinkat), records each in a log with whether the
// book still existed at that moment, and can make one of them fail or raise a signal, so that the
// order of the steps and the handling of their failures can be checked from outside. Settings, from
// the environment:
//   BOOKCONV_SHIM_LOG=FILE        append a line per call:
//                                   read DEV:INO | fsync DEV:INO | unlink PATH |
//                                   linkat NEWPATH | rename DEV:INO TO
//                                 (DEV:INO of the descriptor, or of the file
//                                 renamed; paths relative to a folder's
//                                 descriptor are given in full), then
//                                 " book=present" or " book=absent"
//   BOOKCONV_SHIM_BOOK=PATH       the book, looked at for each line; its reads
//                                 are the ones counted for read failures
//   BOOKCONV_SHIM_FAIL=CALL:N     the N-th call of CALL (reads: of the book) fails
//                                 with EIO, doing nothing
//   BOOKCONV_SHIM_RAISE=CALL      SIGTERM is raised after the first call of CALL
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings {
    int log = -1;
    std::string book;
    dev_t book_device = 0;
    ino_t book_inode = 0;
    std::string fail_call;
    long fail_at = 0;
    std::string raise_call;
};

Settings& settings() {
    static Settings s = [] {
        Settings made;
        if (const char* log = std::getenv("BOOKCONV_SHIM_LOG"))
            made.log = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (const char* book = std::getenv("BOOKCONV_SHIM_BOOK")) {
            made.book = book;
            struct stat st;
            if (::stat(book, &st) == 0) {
                made.book_device = st.st_dev;
                made.book_inode = st.st_ino;
            }
        }
        if (const char* fail = std::getenv("BOOKCONV_SHIM_FAIL")) {
            const char* colon = std::strchr(fail, ':');
            made.fail_call.assign(
                fail, colon ? static_cast<std::size_t>(colon - fail) : std::strlen(fail));
            made.fail_at = colon ? std::atol(colon + 1) : 1;
        }
        if (const char* raise = std::getenv("BOOKCONV_SHIM_RAISE")) made.raise_call = raise;
        return made;
    }();
    return s;
}

// Taken at load, before the program has done anything.
[[gnu::constructor]] void load() {
    settings();
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string identity(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string identity_of_fd(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? identity(st) : "?";
}

void record(const std::string& line) {
    const Settings& s = settings();
    if (s.log < 0) return;
    struct stat st;
    const bool present = !s.book.empty() && ::lstat(s.book.c_str(), &st) == 0;
    const std::string text = line + (present ? " book=present\n" : " book=absent\n");
    [[maybe_unused]] const ssize_t ignored = ::write(s.log, text.data(), text.size());
}

// Whether this call of `call` is the one to fail; counts the calls.
bool fails(const char* call) {
    static long calls = 0;
    Settings& s = settings();
    return s.fail_call == call && ++calls == s.fail_at;
}

void after(const char* call) {
    static bool raised = false;
    if (!raised && settings().raise_call == call) {
        raised = true;
        ::raise(SIGTERM);
    }
}

int failed() {
    errno = EIO;
    return -1;
}

// A path given relative to a folder's descriptor, in full.
std::string full_path(int folder, const char* path) {
    if (folder == AT_FDCWD || path[0] == '/') return path;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size < 0) return path;
    return std::string(target, static_cast<std::size_t>(size)) + "/" + path;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const Settings& s = settings();
    struct stat st;
    if (s.book_inode != 0 && ::fstat(fd, &st) == 0 && st.st_dev == s.book_device &&
        st.st_ino == s.book_inode) {
        record("read " + identity(st));
        if (fails("read")) return failed();
        const ssize_t got = real(fd, buffer, size);
        after("read");
        return got;
    }
    return real(fd, buffer, size);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    record("fsync " + identity_of_fd(fd));
    if (fails("fsync")) return failed();
    const int result = real(fd);
    after("fsync");
    return result;
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    record("linkat " + full_path(new_dir, new_path));
    if (fails("linkat")) return failed();
    const int result = real(old_dir, old_path, new_dir, new_path, flags);
    after("linkat");
    return result;
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    struct stat st;
    record("rename " + (::lstat(from, &st) == 0 ? identity(st) : std::string("?")) + " " + to);
    if (fails("rename")) return failed();
    const int result = real(from, to);
    after("rename");
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    struct stat st;
    record("rename " +
           (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 ? identity(st)
                                                                     : std::string("?")) +
           " " + full_path(to_dir, to));
    if (fails("rename")) return failed();
    const int result = real(from_dir, from, to_dir, to);
    after("rename");
    return result;
}

int unlinkat(int dir, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    record("unlink " + full_path(dir, path));
    if (fails("unlink")) return failed();
    const int result = real(dir, path, flags);
    after("unlink");
    return result;
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    record(std::string("unlink ") + path);
    if (fails("unlink")) return failed();
    const int result = real(path);
    after("unlink");
    return result;
}

}  // extern "C"
