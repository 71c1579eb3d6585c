// Loaded into the program with LD_PRELOAD by the tests of how a book is
// replaced. It wraps the calls that decide whether a book survives (read and
// pread of the book, fsync, fchown, fchmod, fsetxattr, files made with openat, linkat,
// rename and renameat, unlink and unlinkat), records each in a log with
// whether the book still existed at that moment, and can make one of them
// fail or raise a signal, so that the order of the steps and the handling of
// their failures can be checked from outside. Settings, from the environment:
//   BOOKCONV_SHIM_LOG=FILE        append a line per call:
//                                   read DEV:INO | pread DEV:INO | fsync DEV:INO |
//                                   fchown DEV:INO UID:GID | fchmod DEV:INO MODE |
//                                   fsetxattr DEV:INO NAME | create PATH |
//                                   unlink PATH | linkat NEWPATH | rename DEV:INO TO
//                                 (DEV:INO of the descriptor, or of the file
//                                 renamed; MODE in octal; paths relative to a
//                                 folder's descriptor are given in full), then
//                                 " book=present" or " book=absent"
//   BOOKCONV_SHIM_BOOK=PATH       the book, looked at for each line; its reads
//                                 and preads are the only ones wrapped
//   BOOKCONV_SHIM_FAIL=CALL:N[:E] the N-th call of CALL fails with errno E (EIO,
//                                 EPERM, ENOSPC or ENOTSUP; EIO if not given),
//                                 doing nothing
//   BOOKCONV_SHIM_RAISE=CALL[:N]  SIGTERM is raised after the N-th call of CALL
//                                 (the first if not given)
//   BOOKCONV_SHIM_NO_UNNAMED=1    files without a name (O_TMPFILE) are refused
//                                 with EOPNOTSUPP, as on a file system that
//                                 cannot make them
//   BOOKCONV_SHIM_SLOW_FSYNC=MS   every fsync takes MS milliseconds more, as on
//                                 a slow disk, so that a run of a few books
//                                 lasts long enough to show its progress
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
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
    int fail_errno = EIO;
    std::string raise_call;
    long raise_at = 1;
    bool no_unnamed = false;
    long slow_fsync_ms = 0;
};

// "CALL:N:REST" into its parts; N is 1 when missing.
std::string split_call(const char* setting, long& n, std::string& rest) {
    const std::string text(setting);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return text;
    const std::size_t second = text.find(':', colon + 1);
    n = std::atol(text.substr(colon + 1, second - colon - 1).c_str());
    if (second != std::string::npos) rest = text.substr(second + 1);
    return text.substr(0, colon);
}

int errno_named(const std::string& name) {
    if (name == "EPERM") return EPERM;
    if (name == "ENOSPC") return ENOSPC;
    if (name == "ENOTSUP") return ENOTSUP;
    return EIO;
}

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
        std::string rest;
        if (const char* fail = std::getenv("BOOKCONV_SHIM_FAIL")) {
            made.fail_at = 1;
            made.fail_call = split_call(fail, made.fail_at, rest);
            made.fail_errno = errno_named(rest);
        }
        made.no_unnamed = std::getenv("BOOKCONV_SHIM_NO_UNNAMED") != nullptr;
        if (const char* slow = std::getenv("BOOKCONV_SHIM_SLOW_FSYNC"))
            made.slow_fsync_ms = std::atol(slow);
        if (const char* raise = std::getenv("BOOKCONV_SHIM_RAISE"))
            made.raise_call = split_call(raise, made.raise_at, rest);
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

// Whether this call of `call` is the one to fail; counts the calls (the
// pieces of a large book are read by several threads).
bool fails(const char* call) {
    static std::atomic<long> calls{0};
    Settings& s = settings();
    return s.fail_call == call && ++calls == s.fail_at;
}

void after(const char* call) {
    static std::atomic<long> calls{0};
    const Settings& s = settings();
    // To the process, as kill(1) and the terminal send it, not to this thread.
    if (s.raise_call == call && ++calls == s.raise_at) ::kill(::getpid(), SIGTERM);
}

int failed() {
    errno = settings().fail_errno;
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

bool is_book(int fd, struct stat& st) {
    const Settings& s = settings();
    return s.book_inode != 0 && ::fstat(fd, &st) == 0 && st.st_dev == s.book_device &&
           st.st_ino == s.book_inode;
}

std::string octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// Files without a name: refused when the settings say so, else made as asked.
int open_unnamed(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode) {
    if (settings().no_unnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    struct stat st;
    if (is_book(fd, st)) {
        record("read " + identity(st));
        if (fails("read")) return failed();
        const ssize_t got = real(fd, buffer, size);
        after("read");
        return got;
    }
    return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    struct stat st;
    if (is_book(fd, st)) {
        record("pread " + identity(st));
        if (fails("pread")) return failed();
        const ssize_t got = real(fd, buffer, size, offset);
        after("pread");
        return got;
    }
    return real(fd, buffer, size, offset);
}

int fchown(int fd, uid_t owner, gid_t group) {
    static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    record("fchown " + identity_of_fd(fd) + " " + std::to_string(owner) + ":" +
           std::to_string(group));
    if (fails("fchown")) return failed();
    const int result = real(fd, owner, group);
    after("fchown");
    return result;
}

int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    record("fchmod " + identity_of_fd(fd) + " " + octal(mode));
    if (fails("fchmod")) return failed();
    const int result = real(fd, mode);
    after("fchmod");
    return result;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    record("fsetxattr " + identity_of_fd(fd) + " " + name);
    if (fails("fsetxattr")) return failed();
    const int result = real(fd, name, value, size, flags);
    after("fsetxattr");
    return result;
}

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) return open_unnamed(real, path, flags, mode);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) return open_unnamed(real, path, flags, mode);
    return real(path, flags, mode);
}

// Files made relative to a folder's descriptor (the copy beside the book,
// named or not) are logged and may fail as "create"; other opens pass through.
int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & O_CREAT) != 0 || unnamed) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if ((flags & O_CREAT) == 0 && !unnamed) return real(dir, path, flags, mode);
    if (unnamed && settings().no_unnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    record("create " + full_path(dir, path));
    if (fails("create")) return failed();
    const int result = real(dir, path, flags, mode);
    after("create");
    return result;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    record("fsync " + identity_of_fd(fd));
    if (fails("fsync")) return failed();
    if (settings().slow_fsync_ms > 0)
        ::usleep(static_cast<useconds_t>(settings().slow_fsync_ms) * 1000);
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
