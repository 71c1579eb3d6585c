#include "support/run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bookconv::testing {
namespace fs = std::filesystem;

namespace {

std::string drain(int fd) {
    std::string bytes;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);  // a file; a pipe ignores it
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// A copy of the program that an unprivileged user can run, made once per test
// process in a directory of its own under /tmp and removed when the process ends.
class ReachableCopy {
  public:
    explicit ReachableCopy(const std::string& program) {
        std::string dir = "/tmp/bookconv-program-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        fs::permissions(dir_, static_cast<fs::perms>(0755));
        path_ = (dir_ / fs::path(program).filename()).string();
        fs::copy_file(program, path_);
        fs::permissions(path_, static_cast<fs::perms>(0755));
    }
    ~ReachableCopy() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    fs::path dir_;
    std::string path_;
};

const std::string& reachable_copy(const std::string& program) {
    static const ReachableCopy copy(program);
    return copy.path();
}

int anonymous_file() {
    char name[] = "/tmp/bookconv-test-output-XXXXXX";
    // Close-on-exec: the child gets it as its standard output, not twice.
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    return fd;
}
}  // namespace

Child spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) {
    // Standard output can be long (a trace line per tag) and goes to a file;
    // standard error is one line at most and goes through a pipe, which no
    // file size limit of the child applies to.
    const int out = anonymous_file();
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int in_pipe[2] = {-1, -1};
    if (options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string& path =
        options.unprivileged && ::geteuid() == 0 ? reachable_copy(program) : program;
    std::vector<std::string> argv_strings{path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The program starts as from a shell: default signal dispositions and
        // no blocked signals, whatever the test runner inherited.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int stdout_fd = out;
        if (options.stdout_fd >= 0) stdout_fd = options.stdout_fd;
        if (!options.stdout_path.empty()) stdout_fd = ::open(options.stdout_path.c_str(), O_WRONLY);
        if (stdout_fd < 0) ::_exit(123);
        ::dup2(stdout_fd, STDOUT_FILENO);
        ::dup2(options.stderr_fd >= 0 ? options.stderr_fd : err_pipe[1], STDERR_FILENO);
        // Without one of its own, standard input is an empty pipe: it ends at once.
        int empty[2] = {-1, -1};
        if (!options.stdin_pipe && options.stdin_path.empty() && options.stdin_fd < 0 &&
            ::pipe(empty) == 0)
            ::close(empty[1]);
        const int in = options.stdin_fd >= 0         ? options.stdin_fd
                       : options.stdin_pipe          ? in_pipe[0]
                       : !options.stdin_path.empty() ? ::open(options.stdin_path.c_str(), O_RDONLY)
                                                     : empty[0];
        if (in < 0) ::_exit(123);
        ::dup2(in, STDIN_FILENO);
        // The program starts with the three standard descriptors alone,
        // whatever the test runner left open.
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        for (const int fd : options.closed_fds) ::close(fd);
        if (options.umask) ::umask(*options.umask);
        for (const std::string& variable : options.environment) {
            std::string copy = variable;
            const std::size_t equals = copy.find('=');
            ::setenv(copy.substr(0, equals).c_str(), copy.substr(equals + 1).c_str(), 1);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(120);
        if (options.open_files_limit) {
            const rlimit limit{*options.open_files_limit, *options.open_files_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(121);
        }
        if (options.one_processor) {
            cpu_set_t processors;
            if (::sched_getaffinity(0, sizeof processors, &processors) != 0) ::_exit(124);
            int first = 0;
            while (!CPU_ISSET(first, &processors)) ++first;
            CPU_ZERO(&processors);
            CPU_SET(first, &processors);
            if (::sched_setaffinity(0, sizeof processors, &processors) != 0) ::_exit(124);
        }
        if (options.file_size_limit) {
            ::signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(122);
            }
        }
        if (options.no_threads) {
            // The process itself is the one its user may have (root may have
            // more whatever the limit says: the run must be unprivileged).
            const rlimit limit{1, 1};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(121);
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    if (options.stdin_pipe) {
        // Written beside the child, which may read it slowly or not at all.
        ::close(in_pipe[0]);
        std::thread([fd = in_pipe[1], bytes = *options.stdin_pipe] {
            ::signal(SIGPIPE, SIG_IGN);
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (put <= 0) break;
                done += static_cast<std::size_t>(put);
            }
            ::close(fd);
        }).detach();
    }
    return Child{pid, out, err_pipe[0]};
}

namespace {
int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

RunResult wait_program(Child& child) {
    RunResult result;
    result.err = drain(child.err);  // until the child has gone
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = exit_status(status);
    result.out = drain(child.out);
    child = Child{};
    return result;
}

std::optional<RunResult> wait_program_within(Child& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done != child.pid) {
        ::kill(child.pid, SIGKILL);
        wait_program(child);
        return std::nullopt;
    }
    RunResult result;
    result.status = exit_status(status);
    result.err = drain(child.err);
    result.out = drain(child.out);
    child = Child{};
    return result;
}

std::optional<PseudoTerminal> open_pseudo_terminal() {
    PseudoTerminal terminal;
    if (::openpty(&terminal.master, &terminal.slave, nullptr, nullptr, nullptr) != 0)
        return std::nullopt;
    termios raw{};
    if (::tcgetattr(terminal.slave, &raw) == 0) {
        ::cfmakeraw(&raw);  // the terminal passes bytes through as written
        ::tcsetattr(terminal.slave, TCSANOW, &raw);
    }
    return terminal;
}

std::string drain_terminal(int master) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

TempDir::TempDir(const fs::path& base) {
    std::string pattern = (base / "bookconv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = pattern;
    // Searchable by the unprivileged runs.
    fs::permissions(path_, static_cast<fs::perms>(0755));
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only directories inside must be opened up before they can be emptied.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

fs::path make_directory(const fs::path& path, unsigned mode) {
    fs::create_directories(path);
    fs::permissions(path, static_cast<fs::perms>(mode));
    return path;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace bookconv::testing
