// Runs the built program in a child process, the way a user does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bookconv::testing {

// The user that unprivileged runs become when the tests run as root.
inline constexpr uid_t kNobody = 65534;

struct RunOptions {
    std::filesystem::path cwd;
    // Run as an ordinary user: when the tests run as root the child drops to
    // nobody, so that file permissions bind as they do for users.
    bool unprivileged = false;
    std::optional<rlim_t> file_size_limit{};  // RLIMIT_FSIZE, with SIGXFSZ ignored
    bool file_size_signal = false;            // or left as a shell leaves it: it kills
    bool one_processor = false;  // pinned to one processor (`taskset -c`): no book in pieces
    std::optional<rlim_t> open_files_limit{};     // RLIMIT_NOFILE
    std::optional<rlim_t> address_space_limit{};  // RLIMIT_AS, as `ulimit -v` sets it
    bool no_threads = false;        // RLIMIT_NPROC of 1, set after `unprivileged`: no thread starts
    std::string stdout_path{};      // standard output to this file instead
    int stdout_fd = -1;             // or to this descriptor (a pipe the test holds)
    int stderr_fd = -1;             // standard error to this descriptor, not a pipe
    std::vector<int> closed_fds{};  // standard descriptors closed in the child
    std::string stdin_path{};       // standard input from this file, not empty
    int stdin_fd = -1;              // or from this descriptor (a pipe the test holds)
    std::optional<std::string> stdin_pipe{};  // or these bytes, through a pipe
    std::optional<mode_t> umask{};
    std::vector<std::string> environment{};  // NAME=value, added to the test's own
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A pseudo-terminal that passes bytes through as they are written (raw), for
// the standard error or output of a run; nothing where the system has none.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;  // for the run; closed by the test once the run has started
};
std::optional<PseudoTerminal> open_pseudo_terminal();

// What a pseudo-terminal received until its other end was closed.
std::string drain_terminal(int master);

// A program started and not yet waited for.
struct Child {
    pid_t pid = -1;
    int out = -1;  // files that collect its standard output and error
    int err = -1;
};

// Starts `program`. When the run is unprivileged and the tests run as root, a
// copy of the program in a directory everybody can enter is run instead, so
// that the checkout may lie where `nobody` cannot go (a clone in /root).
Child spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options);
RunResult wait_program(Child& child);
// The same, waiting at most `limit`: a child still running then is killed, and
// there is no result.
std::optional<RunResult> wait_program_within(Child& child, std::chrono::milliseconds limit);

inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options) {
    Child child = spawn_program(program, args, options);
    return wait_program(child);
}

// A directory of its own, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A directory, with exactly `mode` as its permission bits.
std::filesystem::path make_directory(const std::filesystem::path& path, unsigned mode);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The lines of a text, each without the CR of its CR LF.
std::vector<std::string> lines_of(const std::string& text);
// The names in a directory, sorted.
std::vector<std::string> entries(const std::filesystem::path& directory);

}  // namespace bookconv::testing
