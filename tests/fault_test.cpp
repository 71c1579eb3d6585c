// Whatever happens to a run (a full disk, a kill at any moment, another file
// system, many runs at once), the book is afterwards either exactly as it was
// or completely converted: never missing, never partial.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver/system/work_file.hpp"
#include "scan/scanner.hpp"
#include "support/program.hpp"
#include "support/report_lines.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPage =
    sj("<!場面 1\r\n<BGM SRC=\"05.cda\">雨が降っていた。<W TIME=\"300\">\r\n"
       "<ACT SRC=\"qim\\girl.qim\" FOLDER=\"BLIVA\">「<Foo>待って」<BR>\r\n"
       "<SOUND SRC=\"dat\\se01.wav\" FOLDER=\"BLIVA\">ホームに電車が入ってくる。\r\n");

std::string book_of_size(std::size_t bytes) {
    std::string book;
    book.reserve(bytes + kPage.size());
    while (book.size() < bytes) book += kPage;
    return book;
}

enum class Outcome { ORIGINAL, CONVERTED, BROKEN };

Outcome outcome_of(const fs::path& book, const std::string& original,
                   const std::string& converted) {
    if (!fs::exists(book)) return Outcome::BROKEN;
    const std::string now = read_file(book);
    if (now == original) return Outcome::ORIGINAL;
    if (now == converted) return Outcome::CONVERTED;
    return Outcome::BROKEN;
}

class Faults : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string original = book_of_size(2 << 20);
    const std::string converted = convert_in_memory(original).book;
};

// Under file size limits from nothing to past the conversion: a book of 2 MiB,
// written by the converting thread, and one of 9 MiB, converted in pieces and
// converted in one go on one processor, written then by a thread of its own
// in blocks of 1 MiB (limits about and inside a block, near its end). The
// work file keeps all that could be written, and no more room than that.
TEST_F(Faults, WriteFailureAtAnySizeLeavesTheBookWhole) {
    const std::string large = book_of_size(9 << 20);
    const std::string large_converted = convert_in_memory(large).book;
    const struct {
        const std::string& original;
        const std::string& converted;
        std::vector<rlim_t> limits;
        bool one_processor = false;
    } books[] = {
        {original, converted, {0, 1, 100, 4095, 4096, 65536, 262143, 262144, 262145, 1 << 20}},
        {large, large_converted, {0, 1, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (3 << 20) + 12345}},
        {large, large_converted, {0, 1, (1 << 20) + 1, (3 << 20) + 12345}, true},
    };
    for (const auto& [book, book_converted, limits, one_processor] : books) {
        const std::size_t size = book_converted.size();
        std::vector<rlim_t> all = limits;
        all.insert(all.end(), {rlim_t{size - 1}, rlim_t{size}, rlim_t{size + 1}});
        for (const rlim_t limit : all) {
            SCOPED_TRACE("book of " + std::to_string(book.size()) + " bytes, file size limit " +
                         std::to_string(limit) + (one_processor ? ", on one processor" : ""));
            const fs::path here = make_directory(
                dir / (std::to_string(book.size()) + "-" + std::to_string(limit)), 0755);
            write_file(here / "book.txt", book);
            RunOptions options{here};
            options.file_size_limit = limit;
            options.one_processor = one_processor;
            const RunResult run = bookconv({"book.txt"}, options);
            if (limit >= size) {
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(read_file(here / "book.txt") == book_converted);
                EXPECT_EQ(entries(here), std::vector<std::string>{"book.txt"});
            } else {
                EXPECT_EQ(run.status, 2);
                EXPECT_EQ(run.err, message("ファイルに書き込めない"));
                EXPECT_TRUE(read_file(here / "book.txt") == book);
                // The work file holds a beginning of the conversion, nothing else.
                const std::string partial = read_file(here / "test0.txt");
                EXPECT_EQ(partial.size(), limit);
                EXPECT_TRUE(partial == book_converted.substr(0, partial.size()));
                struct stat st;
                ASSERT_EQ(::stat((here / "test0.txt").c_str(), &st), 0);
                EXPECT_LE(st.st_blocks * 512, static_cast<off_t>(limit) + (64 << 10))
                    << "the room reserved for the conversion was not given back";
            }
            fs::remove_all(here);
        }
    }
}

// A file size limit set in a shell (`ulimit -f`) leaves SIGXFSZ as it is,
// which would kill the run at the first write past the limit: it is a full
// disk all the same, with its message and status. Books large and small.
TEST_F(Faults, AFileSizeLimitOfTheShellIsAWriteFailure) {
    const std::string large = book_of_size(5 << 20);
    for (const std::string* book : {&original, &large}) {
        SCOPED_TRACE("book of " + std::to_string(book->size()) + " bytes");
        const fs::path here = make_directory(dir / std::to_string(book->size()), 0755);
        write_file(here / "book.txt", *book);
        RunOptions options{here};
        options.file_size_limit = 100000;
        options.file_size_signal = true;
        const RunResult run = bookconv({"book.txt"}, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, message("ファイルに書き込めない"));
        EXPECT_TRUE(read_file(here / "book.txt") == *book);
        EXPECT_EQ(entries(here), (std::vector<std::string>{"book.txt", "test0.txt"}));
    }
}

// Under a limit on the address space (`ulimit -v`) a run never aborts: what
// the system will not give fails the book that needed it, with a message, and
// every book is as it was or converted. Nor does a run without a usable
// temporary folder: what it cannot hold fails its book.
TEST_F(Faults, ALimitOnMemoryOrNoTemporaryFolderFailsBooksNeverTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory does not fit under such a limit";
#endif
    const std::string large = book_of_size(24 << 20);
    const std::string large_converted = convert_in_memory(large).book;
    std::string traced;
    for (int k = 0; k < 40000; ++k)
        traced += "<ACT SRC=\"qim\\b" + std::to_string(k) + ".qim\" FOLDER=\"BLIVA\">\n";
    const std::string traced_converted = convert_in_memory(traced).book;
    const struct {
        std::vector<std::string> options;
        std::optional<rlim_t> limit;
        bool temporary_folder;
    } cases[] = {
        {{}, 96u << 20, true},
        {{"--report=r.jsonl"}, 96u << 20, true},
        {{"--diff"}, 96u << 20, true},
        {{}, 160u << 20, true},
        {{"-j", "8"}, 256u << 20, true},
        {{"-j", "8", "--report=r.jsonl"}, 256u << 20, true},
        {{"-j", "8"}, {}, false},
        {{"-j", "8", "--diff"}, {}, false},
        {{"-j", "8", "--report=r.jsonl"}, {}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& option : c.options) shown += option + " ";
        SCOPED_TRACE(shown + (c.limit ? std::to_string(*c.limit >> 20) + " MiB" : "no TMPDIR"));
        std::vector<std::string> args = c.options;
        std::vector<std::string> books;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "b" + std::to_string(i) + ".txt";
            write_file(dir / name, i == 0 ? large : traced);
            books.push_back(name);
        }
        args.insert(args.end(), books.begin(), books.end());
        RunOptions options{dir.path()};
        options.address_space_limit = c.limit;
        if (!c.temporary_folder) options.environment = {"TMPDIR=" + (dir / "missing").string()};
        // Without a temporary folder the peak of memory is taken by time(1),
        // whose child is the program alone.
        std::vector<std::string> timed = {
            "-q", "-f", "%M", "-o", (dir / "peak").string(), bookconv_binary()};
        timed.insert(timed.end(), args.begin(), args.end());
        const RunResult run = c.temporary_folder ? bookconv(args, options)
                                                 : run_program("/usr/bin/time", timed, options);
        EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status;
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
        for (std::size_t i = 0; i < books.size(); ++i) {
            const std::string now = read_file(dir / books[i]);
            const std::string& original = i == 0 ? large : traced;
            const std::string& converted = i == 0 ? large_converted : traced_converted;
            EXPECT_TRUE(now == original || now == converted) << books[i] << " is broken";
        }
        // A failure says what failed and why.
        if (run.status == 2) {
            EXPECT_NE(run.err.find("bookconv: b"), std::string::npos) << run.err;
        }
        // Without a temporary folder, what the run holds for later stays
        // within its bound in memory, and what passes it fails its book.
        if (!c.temporary_folder) {
            EXPECT_LT(std::stol(read_file(dir / "peak")), 64 << 10) << "KiB at the peak";
            if (run.status == 2) {
                EXPECT_NE(run.err.find("(the temporary folder '" + (dir / "missing").string() +
                                       "' cannot be used: No such file or directory)"),
                          std::string::npos)
                    << run.err;
            }
        }
        for (const std::string& name : entries(dir.path()))
            if (is_work_file_name(name) || name == "r.jsonl") fs::remove(dir / name);
    }
}

// Where no thread can be started (a limit on the user's processes), a large
// book is converted and written on the one thread there is, in pieces or in
// one go, and comes out the same.
TEST_F(Faults, ALargeBookIsConvertedWhereNoThreadCanStart) {
    const std::string large = book_of_size(5 << 20);
    const std::string large_converted = convert_in_memory(large).book;
    for (const bool one_processor : {false, true}) {
        SCOPED_TRACE(one_processor ? "on one processor" : "on all processors");
        const fs::path here = make_directory(dir / (one_processor ? "one" : "all"), 0777);
        write_file(here / "book.txt", large);
        fs::permissions(here / "book.txt", fs::perms(0666));
        RunOptions options{here};
        options.unprivileged = true;
        options.no_threads = true;
        options.one_processor = one_processor;
        // The leak check of a sanitized build needs a thread of its own at exit.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const RunResult run = bookconv({"-q", "book.txt"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(read_file(here / "book.txt") == large_converted);
        EXPECT_EQ(entries(here), std::vector<std::string>{"book.txt"});

        // Nor can the jobs of a batch: this thread converts the books.
        write_file(here / "book.txt", large);
        write_file(here / "other.txt", original);
        fs::permissions(here / "book.txt", fs::perms(0666));
        fs::permissions(here / "other.txt", fs::perms(0666));
        const RunResult batch = bookconv({"-q", "-j", "2", "book.txt", "other.txt"}, options);
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.err, "");
        EXPECT_TRUE(read_file(here / "book.txt") == large_converted);
        EXPECT_TRUE(read_file(here / "other.txt") == converted);

        // Nor the thread that converts a large book beside its diff: the
        // conversion is held whole, and the diff is the same.
        write_file(here / "book.txt", large);
        RunOptions threads_start{here};
        const RunResult expected = bookconv({"--diff", "book.txt"}, threads_start);
        ASSERT_EQ(expected.status, 1) << expected.err;
        const RunResult diff = bookconv({"--diff", "book.txt"}, options);
        EXPECT_EQ(diff.status, 1) << diff.err;
        EXPECT_EQ(diff.err, expected.err);
        EXPECT_TRUE(diff.out == expected.out);
        EXPECT_TRUE(read_file(here / "book.txt") == large);
    }
}

TEST_F(Faults, TraceThatCannotBeWrittenDoesNotStopTheConversion) {
    // A full device of the test's own, where device nodes can be made.
    const fs::path full = dir / "full";
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        write_file(dir / "book.txt", original);
        RunOptions options{dir.path()};
        options.stdout_path = full.string();
        const RunResult run = bookconv({"book.txt"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir / "book.txt"), converted);
        fs::remove(full);
    }

    // A pipe whose reader has gone (`bookconv book | head -c 0`): writing to it
    // must not kill the run before the book is replaced.
    write_file(dir / "book.txt", original);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    RunOptions to_closed_pipe{dir.path()};
    to_closed_pipe.stdout_fd = fds[1];
    const RunResult piped = bookconv({"book.txt"}, to_closed_pipe);
    ::close(fds[1]);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(read_file(dir / "book.txt") == converted);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
}

// The two kinds of work file: made without a name where the current folder's
// file system can, with a name (testN.txt) where it cannot.
struct WorkFileKind {
    const char* what;
    bool named;
    RunOptions options;  // in the current folder `cwd`
};

std::vector<WorkFileKind> work_file_kinds(const fs::path& cwd) {
    return {{"unnamed work file", false, RunOptions{cwd}},
            {"named work file", true, without_unnamed_files(RunOptions{cwd})}};
}

// Kills runs at moments spread over a whole conversion, replacement included.
void kill_at_many_moments(const fs::path& book_dir, const WorkFileKind& kind,
                          const std::string& original, const std::string& converted) {
    const fs::path& cwd = kind.options.cwd;
    const fs::path book = book_dir / "book.txt";
    write_file(book, original);
    const auto start = Clock::now();
    ASSERT_EQ(bookconv({book.string()}, kind.options).status, 0);
    const auto duration = Clock::now() - start;

    constexpr int kMoments = 40;
    int seen[3] = {};
    int copies_left = 0;
    for (int i = 0; i < kMoments; ++i) {
        write_file(book, original);
        Child child = spawn_bookconv({book.string()}, kind.options);
        std::this_thread::sleep_for(duration * i / (kMoments - 4));
        ::kill(child.pid, SIGKILL);
        wait_program(child);

        const Outcome outcome = outcome_of(book, original, converted);
        ++seen[static_cast<int>(outcome)];
        EXPECT_NE(outcome, Outcome::BROKEN) << "book lost or partial after a kill at moment " << i;
        // Only a work file under its working name (where it must have one),
        // or a temporary file beside the book, may be left; a work file
        // without a name goes with the process, and none is ever a testN.txt
        // that a later run could take for a book.
        for (const std::string& name : entries(cwd)) {
            EXPECT_TRUE((kind.named && name.starts_with(kWorkingPrefix)) ||
                        (cwd == book_dir && (name == "book.txt" || name.starts_with(".bookconv-"))))
                << name;
            if (name.starts_with(kWorkingPrefix)) fs::remove(cwd / name);
        }
        for (const std::string& name : entries(book_dir)) {
            EXPECT_TRUE(name == "book.txt" || name.starts_with(".bookconv-")) << name;
            if (name.starts_with(".bookconv-") && !name.starts_with(kWorkingPrefix)) ++copies_left;
            if (name.starts_with(".bookconv-")) fs::remove(book_dir / name);
        }
    }
    std::printf(
        "kills: %d left the book as it was, %d after its replacement, %d a copy beside it\n",
        seen[0], seen[1], copies_left);
    // Where the file system makes files without a name, a copy across file
    // systems has one only between its link and its rename: a kill leaves it
    // seldom (0 or 1 of 40 here; when the copy had a name as it was written,
    // one kill in three left it; Replacement.TheBookIsReplacedByAFileOnDisk...
    // holds the order of the steps itself).
    if (!kind.named && cwd != book_dir) {
        EXPECT_LE(copies_left, 2) << "of " << kMoments << " kills";
    }
}

// ... with each kind of work file.
void kill_at_many_moments(const fs::path& book_dir, const fs::path& cwd,
                          const std::string& original, const std::string& converted) {
    for (const WorkFileKind& kind : work_file_kinds(cwd)) {
        SCOPED_TRACE(kind.what);
        kill_at_many_moments(book_dir, kind, original, converted);
    }
}

TEST_F(Faults, KillAtAnyMomentLeavesTheBookWhole) {
    kill_at_many_moments(dir.path(), dir.path(), original, converted);
    // One written by a thread of its own.
    const std::string large = book_of_size(6 << 20);
    kill_at_many_moments(dir.path(), dir.path(), large, convert_in_memory(large).book);
}

TEST_F(Faults, KillAtAnyMomentAcrossFileSystemsLeavesTheBookWhole) {
    if (!second_file_system_beside(dir.path())) GTEST_SKIP() << "no second file system (/dev/shm)";
    TempDir shm("/dev/shm");
    kill_at_many_moments(shm.path(), dir.path(), original, converted);
}

TEST_F(Faults, UnwritableBookDirectoryOnAnotherFileSystem) {
    if (!second_file_system_beside(dir.path())) GTEST_SKIP() << "no second file system (/dev/shm)";
    TempDir shm("/dev/shm");
    write_file(shm / "book.txt", original);
    make_directory(shm.path(), 0555);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions as_user{dir.path()};
    as_user.unprivileged = true;
    const RunResult run = bookconv({(shm / "book.txt").string()}, as_user);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルを置き換えられない"));
    EXPECT_EQ(read_file(shm / "book.txt"), original);
    EXPECT_EQ(entries(shm.path()), std::vector<std::string>{"book.txt"});
    EXPECT_EQ(read_file(dir / "test0.txt"), converted);
}

TEST_F(Faults, ManyRunsAtOnceInOneDirectory) {
    constexpr int kRuns = 32;
    const std::string small = book_of_size(256 << 10);
    const std::string small_converted = convert_in_memory(small).book;
    std::vector<Child> children;
    for (int i = 0; i < kRuns; ++i) {
        // Each book differs, so a shared work file would show in the result.
        const std::string name = "book" + std::to_string(i) + ".txt";
        write_file(dir / name, std::to_string(i) + small);
    }
    for (int i = 0; i < kRuns; ++i) {
        children.push_back(
            spawn_bookconv({"book" + std::to_string(i) + ".txt"}, RunOptions{dir.path()}));
    }
    for (Child& child : children) EXPECT_EQ(wait_program(child).status, 0);
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(read_file(dir / ("book" + std::to_string(i) + ".txt")),
                  std::to_string(i) + small_converted)
            << i;
    }
    for (const std::string& name : entries(dir.path()))
        EXPECT_FALSE(is_work_file_name(name)) << name;
}

// A run held in the middle of its conversion, for doing to its files what other
// processes may do meanwhile. Its standard output is a small pipe that the test
// reads only in release(): the trace of this book is far larger than the pipe
// and the program's buffer together, so the run blocks on it partway through,
// and it cannot come to the replacement of the book before it is released.
class HeldRun {
  public:
    HeldRun(const fs::path& cwd, const std::string& book, RunOptions options = {})
        : HeldRun(cwd, std::vector<std::string>{book}, std::move(options)) {}
    HeldRun(const fs::path& cwd, const std::vector<std::string>& args, RunOptions options) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        trace_ = fds[0];
        options.cwd = cwd;
        options.stdout_fd = fds[1];
        child_ = spawn_bookconv(args, options);
        ::close(fds[1]);
        wait_until_held();
    }
    ~HeldRun() {
        if (child_.pid > 0) release();
    }
    pid_t pid() const { return child_.pid; }

    RunResult release() {
        std::string trace;
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t got; (got = ::read(trace_, buffer, sizeof buffer)) > 0;)
                trace.append(buffer, static_cast<std::size_t>(got));
        });
        RunResult result = wait_program(child_);
        reader.join();
        ::close(trace_);
        result.out = trace;
        return result;
    }

  private:
    // Until the trace has filled the pipe and the run waits on it. The work
    // file exists by then, named or not, and holds a part of the conversion.
    void wait_until_held() {
        int last = 0;
        int still = 0;
        for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int queued = 0;
            if (::ioctl(trace_, FIONREAD, &queued) != 0 || queued == 0) continue;
            still = queued == last ? still + 1 : 0;
            last = queued;
            if (still == 5) return;
        }
        ADD_FAILURE() << "the run never got under way";
    }

    Child child_;
    int trace_ = -1;
};

class HeldRuns : public ::testing::Test {
  protected:
    TempDir dir;
    const fs::path book = dir / "book.txt";
    const fs::path work = dir / "test0.txt";
    const std::string original = book_of_size(4 << 20);
    const std::string converted = convert_in_memory(original).book;
};

// The work file of a held run, under the name it is written under where it
// must have one.
fs::path working_file(const fs::path& directory) {
    for (const std::string& name : entries(directory)) {
        if (name.starts_with(kWorkingPrefix)) return directory / name;
    }
    ADD_FAILURE() << "no work file under its working name in " << directory;
    return directory / kWorkingPrefix;
}

std::vector<std::string> temporary_files(const fs::path& directory) {
    std::vector<std::string> found;
    for (const std::string& name : entries(directory)) {
        if (name.starts_with(".bookconv-") && !name.starts_with(kWorkingPrefix))
            found.push_back(name);
    }
    return found;
}

// Another process renames or replaces the work file while the run converts (a
// named work file, where the file system cannot make one without a name): the
// book is replaced by the very file the run wrote, and whatever now has the
// work file's name is left alone.
TEST_F(HeldRuns, TheBookIsReplacedByTheFileWrittenWhateverBecameOfItsName) {
    struct Case {
        const char* what;
        void (*act)(const fs::path& work);
        const char* left_at_work_name;  // nullptr: nothing
    } cases[] = {
        {"renamed away",
         [](const fs::path& work) { fs::rename(work, work.parent_path() / "moved"); }, nullptr},
        {"swapped for another file",
         [](const fs::path& work) {
             fs::rename(work, work.parent_path() / "moved");
             write_file(work, "another user's text");
         },
         "another user's text"},
        {"deleted", [](const fs::path& work) { fs::remove(work); }, nullptr},
    };
    std::vector<fs::path> book_dirs{dir.path()};
    std::optional<TempDir> shm;
    if (second_file_system_beside(dir.path()))
        book_dirs.push_back((shm.emplace("/dev/shm"), shm->path()));
    for (const fs::path& book_dir : book_dirs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (book_dir == dir.path() ? "" : ", across file systems"));
            const fs::path the_book = book_dir / "book.txt";
            write_file(the_book, original);
            HeldRun run(dir.path(), the_book.string(), without_unnamed_files({}));
            const fs::path work = working_file(dir.path());
            c.act(work);
            const RunResult result = run.release();
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(read_file(the_book) == converted) << "the book is not its full conversion";
            if (c.left_at_work_name) {
                EXPECT_EQ(read_file(work), c.left_at_work_name);
            } else {
                EXPECT_FALSE(fs::exists(work));
            }
            EXPECT_EQ(temporary_files(book_dir), std::vector<std::string>{});
            for (const std::string& name : entries(dir.path())) {
                if (name != "book.txt") fs::remove(dir / name);
            }
        }
    }
}

// The book is saved anew, rewritten in place or deleted while it is converted,
// or its path comes to name another file: the newer state is what stays, and
// the run says so. A rewrite that keeps the size and puts the modification
// time back still changes the change time; a folder renamed aside and
// replaced by another holding a copy of the book (same size, same times) is
// another file.
TEST_F(HeldRuns, ABookChangedUnderTheConversionIsNotReplaced) {
    const fs::path shelf = dir / "shelf", aside = dir / "aside";
    const fs::path in_shelf = shelf / "book.txt";
    const std::string newer = sj("新しい版<BR>\r\n");
    std::string same_size = original;
    same_size[10] = same_size[10] == 'x' ? 'y' : 'x';
    struct Case {
        const char* what;
        std::function<void()> act;
        std::optional<std::string> book_after;  // nothing: the book is gone
        bool aside_kept = false;                // the folder renamed aside holds the book
    } cases[] = {
        {"saved anew",
         [&] {
             write_file(shelf / "book.new", newer);
             fs::rename(shelf / "book.new", in_shelf);
         },
         newer},
        {"rewritten in place", [&] { write_file(in_shelf, newer); }, newer},
        {"rewritten in place, its size and modification time put back",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(in_shelf.c_str(), &before), 0);
             write_file(in_shelf, same_size);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, in_shelf.c_str(), times, 0), 0);
         },
         same_size},
        {"deleted", [&] { fs::remove(in_shelf); }, std::nullopt},
        {"its folder replaced by another with a copy of it",
         [&] {
             fs::rename(shelf, aside);
             fs::create_directory(shelf);
             fs::copy_file(aside / "book.txt", in_shelf);
             struct stat before {};
             ASSERT_EQ(::stat((aside / "book.txt").c_str(), &before), 0);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, in_shelf.c_str(), times, 0), 0);
         },
         original, true},
    };
    for (const auto& [kind, named, options] : work_file_kinds(dir.path()))
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind);
            fs::create_directory(shelf);
            write_file(in_shelf, original);
            HeldRun run(dir.path(), "shelf/book.txt", options);
            c.act();
            const RunResult result = run.release();
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err, message("ブックが変更された"));
            if (c.book_after) {
                EXPECT_TRUE(read_file(in_shelf) == *c.book_after) << "the newer book was replaced";
            } else {
                EXPECT_FALSE(fs::exists(in_shelf));
            }
            if (c.aside_kept) {
                EXPECT_TRUE(read_file(aside / "book.txt") == original);
                EXPECT_EQ(entries(aside), std::vector<std::string>{"book.txt"});
            }
            // The conversion of what was read stays in the work file, named now.
            EXPECT_GT(fs::file_size(work), 0u);
            EXPECT_EQ(temporary_files(shelf), std::vector<std::string>{});
            fs::remove(work);
            fs::remove_all(shelf);
            fs::remove_all(aside);
        }
}

TEST_F(HeldRuns, AnInterruptedRunLeavesTheBookAndNoWorkFileAndDiesByItsSignal) {
    for (const auto& [kind, named, options] : work_file_kinds(dir.path()))
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + kind);
            write_file(book, original);
            HeldRun run(dir.path(), "book.txt", options);
            ::kill(run.pid(), signal);
            const RunResult result = run.release();
            EXPECT_EQ(result.status, 128 + signal);
            EXPECT_TRUE(read_file(book) == original);
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
        }
}

// A run over a folder one book after another, interrupted in its first book:
// that book and every other stay as they were, nothing is left, and the run
// dies by the signal.
TEST_F(HeldRuns, AnInterruptedBatchLeavesEveryBookAndDiesByItsSignal) {
    for (const auto& [kind, named, options] : work_file_kinds(dir.path())) {
        SCOPED_TRACE(kind);
        const fs::path folder = make_directory(dir / "books", 0755);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(folder / name, original);
        HeldRun run(dir.path(), std::vector<std::string>{"-j", "1", "-r", "books"}, options);
        ::kill(run.pid(), SIGTERM);
        const RunResult result = run.release();
        EXPECT_EQ(result.status, 128 + SIGTERM);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            EXPECT_TRUE(read_file(folder / name) == original) << name;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"books"});
        EXPECT_EQ(entries(folder), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        fs::remove_all(folder);
    }
}

// With umask 000 the work file is still its owner's alone while it holds the
// text (where it has a name to be seen by), and so is one left behind after a
// failure, named or not while it was written.
TEST_F(HeldRuns, TheWorkFileIsPrivateUntilItIsTheBook) {
    write_file(book, original);
    fs::permissions(book, static_cast<fs::perms>(0644));
    RunOptions open_umask = without_unnamed_files({});
    open_umask.umask = 0;
    {
        HeldRun run(dir.path(), "book.txt", open_umask);
        EXPECT_EQ(mode_of(working_file(dir.path())), 0600u);
        EXPECT_EQ(run.release().status, 0);
        EXPECT_EQ(mode_of(book), 0644u);
    }
    for (auto [kind, named, options] : work_file_kinds(dir.path())) {
        SCOPED_TRACE(kind);
        write_file(book, "x<T A=1>");
        options.umask = 0;
        EXPECT_EQ(bookconv({"book.txt"}, options).status, 2);
        EXPECT_EQ(mode_of(work), 0600u);
        fs::remove(work);
    }
}

// The steps that replace a book, seen from inside the program through a
// preloaded shim that logs each read, fsync, linkat, rename and unlink with
// whether the book existed at that moment, and can make one of them fail.
class Replacement : public ::testing::Test {
  protected:
    struct Call {
        std::string name, first, second;  // e.g. rename DEV:INO TO
        bool book_present;
    };

    std::vector<Call> calls() const {
        std::vector<Call> found;
        std::istringstream lines(fs::exists(log) ? read_file(log) : "");
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            Call call;
            std::string word;
            words >> call.name >> call.first;
            while (words >> word) {
                if (word.starts_with("book=")) {
                    call.book_present = word == "book=present";
                } else {
                    call.second = word;
                }
            }
            found.push_back(call);
        }
        return found;
    }

    RunResult run(const fs::path& the_book, const std::string& fail = "",
                  const std::string& raise = "") {
        return run_with({the_book.string()}, the_book, fail, raise);
    }
    // Any command line, the shim watching `the_book`.
    RunResult run_with(const std::vector<std::string>& args, const fs::path& the_book,
                       const std::string& fail = "", const std::string& raise = "") {
        fs::remove(log);
        return bookconv(args,
                        with_syscall_shim(RunOptions{dir.path()}, log, the_book, fail, raise));
    }
    // How many times a run called `name` (for the book: read, pread).
    long count_of(const std::string& name) const {
        const std::vector<Call> log = calls();
        return std::count_if(log.begin(), log.end(),
                             [&](const Call& call) { return call.name == name; });
    }

    // The directories a book may live in: this one, and one on another file
    // system where there is one.
    std::vector<fs::path> book_dirs() {
        if (second_file_system_beside(dir.path()) && !shm) shm.emplace("/dev/shm");
        std::vector<fs::path> dirs{dir.path()};
        if (shm) dirs.push_back(shm->path());
        return dirs;
    }

    static std::string identity(const fs::path& path) {
        return std::to_string(device_of(path)) + ":" + std::to_string(inode_of(path));
    }

    TempDir dir;
    std::optional<TempDir> shm;
    const fs::path log = dir / "calls.log";
    const std::string original = book_of_size(1 << 20);
    const std::string converted = convert_in_memory(original).book;
};

// The file that takes the book's place is on disk before the rename, the
// rename itself is made durable by syncing the directory, and the book exists
// at every step: it is never deleted and put back.
TEST_F(Replacement, TheBookIsReplacedByAFileOnDiskAndIsNeverAbsent) {
    for (const fs::path& book_dir : book_dirs()) {
        SCOPED_TRACE(book_dir);
        const fs::path the_book = book_dir / "book.txt";
        write_file(the_book, original);
        const RunResult result = run(the_book);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read_file(the_book) == converted);

        const std::vector<Call> log = calls();
        ASSERT_FALSE(log.empty()) << "the shim was not loaded";
        const auto rename = std::find_if(log.begin(), log.end(), [&](const Call& call) {
            return call.name == "rename" && call.second == the_book.string();
        });
        ASSERT_NE(rename, log.end()) << "the book was not replaced by a rename";
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const Call& call) { return call.name == "rename"; }),
                  1);
        EXPECT_TRUE(std::any_of(log.begin(), rename, [&](const Call& call) {
            return call.name == "fsync" && call.first == rename->first;
        })) << "the replacement was not flushed to disk before the rename";
        EXPECT_TRUE(std::any_of(rename + 1, log.end(), [&](const Call& call) {
            return call.name == "fsync" && call.first == identity(book_dir);
        })) << "the book's directory was not synced after the rename";
        for (auto call = log.begin(); call != log.end(); ++call) {
            EXPECT_TRUE(call->book_present) << "the book was absent at " << call->name << " "
                                            << call->first << " " << call->second;
            EXPECT_FALSE(call->name == "unlink" && call->first == the_book.string());
        }
        if (book_dir != dir.path()) {
            // Across file systems the copy beside the book is made without a
            // name, and named only once it is on disk, just before the rename:
            // a run killed while it copies leaves nothing there.
            const auto made = std::find_if(log.begin(), rename,
                                           [](const Call& call) { return call.name == "create"; });
            ASSERT_NE(made, rename) << "no copy was made beside the book";
            EXPECT_EQ(made->first, (book_dir / ".").string()) << "the copy had a name at once";
            const auto named = std::find_if(made, rename, [&](const Call& call) {
                return call.name == "linkat" && call.first.starts_with(book_dir.string());
            });
            ASSERT_NE(named, rename);
            EXPECT_TRUE(std::any_of(made, named, [&](const Call& call) {
                return call.name == "fsync" && call.first == rename->first;
            })) << "the copy was named before it was on disk";
        }
        fs::remove(the_book);
    }
}

// A batch makes its renames durable together: each book's text is on disk
// before its rename, and each folder is synced once, after its last rename.
TEST_F(Replacement, ABatchSyncsEachFolderOnceAfterItsRenames) {
    const fs::path folder = make_directory(dir / "books", 0755);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(folder / name, original);
    const RunResult result =
        bookconv({"-q", "-j", "2", "-r", "books"},
                 with_syscall_shim(RunOptions{dir.path()}, log, folder / "a.txt"));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<Call> log = calls();
    const std::string folder_id = identity(folder);
    std::vector<std::size_t> renames, folder_syncs;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == "rename") {
            renames.push_back(i);
            EXPECT_TRUE(std::any_of(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&](const Call& call) {
                                        return call.name == "fsync" && call.first == log[i].first;
                                    }))
                << "a replacement was not on disk before its rename";
        }
        if (log[i].name == "fsync" && log[i].first == folder_id) folder_syncs.push_back(i);
    }
    ASSERT_EQ(renames.size(), 3u);
    ASSERT_EQ(folder_syncs.size(), 1u);
    EXPECT_GT(folder_syncs.front(), renames.back());
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(read_file(folder / name) == converted) << name;
}

// A step of the replacement that fails leaves the book as it was, says which
// step failed, and keeps the conversion; a read that fails after the book was
// opened is a book that cannot be read, not a disk that cannot be written.
TEST_F(Replacement, AFailingStepLeavesTheBookAndSaysWhich) {
    const struct {
        const char* fail;
        const char* message;
        const char* message_across;  // when the copy beside the book is what fails
        bool conversion_kept;        // whole in the work file
    } cases[] = {
        {"read:2", "ファイルが開けない1", "ファイルが開けない1", false},
        {"fsync:1", "ファイルに書き込めない", "ファイルを置き換えられない", true},
        {"rename:1", "ファイルを置き換えられない", "ファイルを置き換えられない", true},
    };
    for (const fs::path& book_dir : book_dirs()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.fail) + " in " + book_dir.string());
            const fs::path the_book = book_dir / "book.txt";
            write_file(the_book, original);
            const RunResult result = run(the_book, c.fail);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err, message(book_dir == dir.path() ? c.message : c.message_across));
            EXPECT_TRUE(read_file(the_book) == original) << "the book changed";
            const std::string kept = read_file(dir / "test0.txt");
            if (c.conversion_kept) {
                EXPECT_TRUE(kept == converted) << "the work file is not the conversion";
            } else {
                EXPECT_LT(kept.size(), converted.size());
                EXPECT_TRUE(converted.starts_with(kept));
            }
            EXPECT_EQ(temporary_files(book_dir), std::vector<std::string>{});
            fs::remove(dir / "test0.txt");
        }
    }
}

// A SIGTERM that arrives once the replacement has begun lets it complete: the
// book is converted, nothing is left, and then the run ends by the signal.
TEST_F(Replacement, ASignalDuringTheReplacementLetsItComplete) {
    for (const fs::path& book_dir : book_dirs()) {
        SCOPED_TRACE(book_dir);
        const fs::path the_book = book_dir / "book.txt";
        write_file(the_book, original);
        const RunResult result = run(the_book, "", "fsync");
        EXPECT_EQ(result.status, 128 + SIGTERM);
        EXPECT_TRUE(read_file(the_book) == converted) << "the book is not its conversion";
        EXPECT_EQ(temporary_files(book_dir), std::vector<std::string>{});
        fs::remove(log);
        EXPECT_FALSE(fs::exists(dir / "test0.txt"));
        fs::remove(the_book);
    }
}

// Between the last read of the book and its replacement (the last compare
// with the book, the check for a signal, the flush of the trace) a SIGTERM
// leaves the book as it was and no work file, or lets the replacement complete;
// either way the run, one book or a batch, ends by the signal and no other
// book is begun. Three books: one to convert, one that is its conversion, and
// one whose only change is to lose the bytes after its end-of-file byte (found
// by the very last compare).
TEST_F(Replacement, ASignalAfterTheLastReadLeavesTheBookOrCompletesItAndEndsTheRun) {
    // Smaller than the reader's buffer: the window is what matters here.
    const std::string original = book_of_size(100 << 10);
    const std::string converted = convert_in_memory(original).book;
    const struct {
        const char* what;
        std::string book, converted;
    } books[] = {
        {"to convert", original, converted},
        {"already converted", converted, converted},
        {"converted but for bytes after its end", converted + "\x1a" + "tail", converted},
    };
    for (const fs::path& book_dir : book_dirs()) {
        const fs::path the_book = book_dir / "book.txt", other = book_dir / "other.txt";
        for (const auto& b : books) {
            write_file(the_book, b.book);
            ASSERT_EQ(run(the_book).status, 0);
            const long reads = count_of("read"), preads = count_of("pread");
            ASSERT_GT(reads, 0) << "the shim was not loaded";
            // The book is read again only where the comparison needs what
            // the reader no longer holds, which a small book may not.
            std::vector<std::string> raises = {"read:" + std::to_string(reads)};
            if (preads > 0) raises.push_back("pread:" + std::to_string(preads));
            for (const std::string& raise : raises) {
                for (const bool batch : {false, true}) {
                    SCOPED_TRACE(std::string(b.what) + ", SIGTERM after " + raise +
                                 (batch ? ", in a batch" : "") + " in " + book_dir.string());
                    write_file(the_book, b.book);
                    write_file(other, original);
                    const RunResult result =
                        batch ? run_with({"-j", "1", "-q", the_book.string(), other.string()},
                                         the_book, "", raise)
                              : run(the_book, "", raise);
                    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
                    const std::string now = read_file(the_book);
                    EXPECT_TRUE(now == b.book || now == b.converted)
                        << "the book is neither as it was nor converted";
                    EXPECT_TRUE(read_file(other) == original) << "the batch went on";
                    EXPECT_EQ(temporary_files(book_dir), std::vector<std::string>{});
                    for (const std::string& name : entries(dir.path()))
                        EXPECT_FALSE(is_work_file_name(name)) << name;
                }
            }
        }
        fs::remove(the_book);
        fs::remove(other);
    }
}

// A book that fails once its conversion is complete, at a step that puts the
// conversion in its place (its attributes, the flush to disk, the name beside
// the book, the rename, a folder the run may not write in, the book's or the
// output's), with every listener of a batch attached: its message names the
// work file that holds the whole conversion, and everything else told of it
// is a failure's. The book looked like UTF-8, and the conversion had found so
// before the step failed: no warning on standard error, none in the report.
// The books before and after it are converted and told of as usual.
TEST_F(Replacement, AFailureAfterTheConversionIsAFailureToEveryListener) {
    const std::string a = small_book();
    const std::string b =
        "<!場面\r\n<ACT SRC=\"qim\\only_b.qim\" FOLDER=\"BLIVA\">雨が降っていた。\r\n";
    const std::string c = "<SOUND SRC=\"dat\\c.wav\" FOLDER=\"BLIVA\">駅のホーム。\r\n";
    const fs::path tree = dir / "tree";
    struct Row {
        const char* what;
        std::string fail;    // for the shim, counted over the batch: the second book's call
        bool locked_folder;  // the book's folder, or with an output folder that one's, 0555
        bool output_dir;
        const char* message;
        const char* reason;
    } const rows[] = {
        {"its attributes cannot be given", "fchmod:2", false, false, "ファイルを置き換えられない",
         "Input/output error"},
        {"the flush finds the disk full", "fsync:2:ENOSPC", false, false, "ファイルに書き込めない",
         "No space left on device"},
        {"no name beside the book", "linkat:2", false, false, "ファイルを置き換えられない",
         "Input/output error"},
        {"the rename is refused", "rename:2", false, false, "ファイルを置き換えられない",
         "Input/output error"},
        {"the book's folder is read-only", "", true, false, "ファイルを置き換えられない",
         "Permission denied"},
        {"the output's folder is read-only", "", true, true, "ファイルを置き換えられない",
         "Permission denied"},
    };
    const std::string warning =
        ": looks like UTF-8 (all its text is valid UTF-8), not Shift_JIS; read as Shift_JIS all "
        "the "
        "same";
    for (const Row& row : rows) {
        for (const char* listing : {"-l", "--resources"}) {
            SCOPED_TRACE(std::string(row.what) + ", with " + listing);
            fs::remove_all(tree);
            fs::remove_all(dir / "out");
            fs::create_directories(tree / "b");
            write_file(tree / "a.txt", a);
            write_file(tree / "b" / "b.txt", b);
            write_file(tree / "c.txt", c);
            // One book after another: the shim counts the calls of the run.
            std::vector<std::string> args{"-j", "1",   "-v", listing, "--report=r.jsonl",
                                          "-r", "tree"};
            RunOptions options =
                with_syscall_shim(RunOptions{dir.path()}, log, tree / "b" / "b.txt", row.fail);
            fs::path placed = tree;  // where the conversions go
            if (row.output_dir) {
                args.push_back("--output-dir=out");
                placed = dir / "out";
                make_directory(placed / "b", 0555);
                make_directory(placed, 0777);
            } else if (row.locked_folder) {
                make_directory(tree / "b", 0555);
            }
            if (row.locked_folder) {
                // Root may write anywhere: the run is an ordinary user's.
                options = RunOptions{dir.path()};
                options.unprivileged = true;
                fs::permissions(dir.path(), static_cast<fs::perms>(0777));
                fs::permissions(tree, static_cast<fs::perms>(0777));
            }
            fs::remove(log);
            fs::remove(dir / "r.jsonl");
            const RunResult run = bookconv(args, options);

            EXPECT_EQ(run.status, 2);
            const std::string kept = "; work file kept: test0.txt";
            EXPECT_EQ(run.err,
                      "bookconv: tree/a.txt: converted\r\n"
                      "bookconv: tree/b/b.txt: " +
                          sj(row.message) + " (" + row.reason + ")" + kept +
                          "\r\n"
                          "bookconv: tree/b/b.txt: failed, work file kept: test0.txt\r\n"
                          "bookconv: tree/c.txt" +
                          warning +
                          "\r\n"
                          "bookconv: tree/c.txt: converted\r\n"
                          "failed: tree/b/b.txt\r\n"
                          "3 books: 2 converted, 0 unchanged, 1 failed\r\n");
            EXPECT_EQ(run.out, listing == std::string("-l")
                                   ? "tree/a.txt\ntree/c.txt\n"
                                   : "BLIVA_TE\\WAV\\C.WAV\nBLIVA_TE\\Y77\\GIRL.Y77\n" +
                                         sj("BLIVA_TE\\雨の森") + "\n");

            const std::vector<nlohmann::json> report = parse_report(read_file(dir / "r.jsonl"));
            ASSERT_EQ(report.size(), 4u);
            EXPECT_EQ(report[0]["status"], "converted");
            const nlohmann::json& failed = report[1];
            EXPECT_EQ(failed["book"], "tree/b/b.txt");
            EXPECT_EQ(failed["status"], "failed");
            EXPECT_EQ(failed["message"], std::string(row.message));
            EXPECT_EQ(failed["reason"], std::string(row.reason));
            EXPECT_EQ(failed["work_file"], "test0.txt");
            EXPECT_FALSE(failed.contains("encoding_warning")) << failed.dump();
            EXPECT_FALSE(failed.contains("line")) << failed.dump();
            EXPECT_EQ(report[2]["encoding_warning"],
                      "looks like UTF-8 (all its text is valid UTF-8), not Shift_JIS");
            EXPECT_EQ(report[3], nlohmann::json::parse(R"({"summary":{"books":3,"converted":2,
                "failed":1,"unchanged":0,"would_change":0}})"));

            // The failed book as it was, its whole conversion in the work
            // file named, nothing left beside it; the others converted.
            EXPECT_EQ(read_file(tree / "b" / "b.txt"), b);
            EXPECT_EQ(read_file(dir / "test0.txt"), convert_in_memory(b).book);
            EXPECT_EQ(mode_of(dir / "test0.txt"), 0600u);
            EXPECT_EQ(temporary_files(placed / "b"), std::vector<std::string>{});
            EXPECT_EQ(read_file(placed / "a.txt"), small_book_converted());
            EXPECT_EQ(read_file(placed / "c.txt"), convert_in_memory(c).book);
            fs::remove(dir / "test0.txt");
            fs::permissions(placed / "b", fs::perms::owner_all, fs::perm_options::add);
        }
    }
}

// A large book is read in pieces by several threads: a read that fails in
// any of them fails the book, which stays as it was, with a beginning of its
// conversion kept; a signal that arrives meanwhile ends the run and leaves
// nothing behind.
TEST_F(Replacement, ALargeBookReadInPiecesThatFailsOrIsInterruptedStays) {
    cpu_set_t processors;
    if (::sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
        GTEST_SKIP() << "a book is converted in pieces only with two processors or more";
    const std::string large = book_of_size(6 << 20);
    const std::string large_converted = convert_in_memory(large).book;
    const fs::path the_book = dir / "book.txt";
    write_file(the_book, large);
    ASSERT_EQ(run(the_book).status, 0);
    const long preads = count_of("pread");
    ASSERT_GT(preads, 10) << "the book was not read in pieces";
    for (const long at : {1L, preads / 3, preads / 2, preads - 1}) {
        SCOPED_TRACE("pread " + std::to_string(at) + " of " + std::to_string(preads));
        write_file(the_book, large);
        const RunResult failed = run(the_book, "pread:" + std::to_string(at));
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.err, message("ファイルが開けない1"));
        EXPECT_TRUE(read_file(the_book) == large) << "the book changed";
        EXPECT_TRUE(large_converted.starts_with(read_file(dir / "test0.txt")));
        fs::remove(dir / "test0.txt");

        write_file(the_book, large);
        const RunResult interrupted = run(the_book, "", "pread:" + std::to_string(at));
        EXPECT_EQ(interrupted.status, 128 + SIGTERM) << interrupted.err;
        EXPECT_TRUE(read_file(the_book) == large) << "the book changed";
        for (const std::string& name : entries(dir.path()))
            EXPECT_FALSE(is_work_file_name(name)) << name;
    }
}

// The steps that give the new file the book's attributes, and the compare
// with the book, failing: what is only the book's to lose (an owner the run
// may not give, an extended attribute the file system refuses) is dropped
// without a word; anything else leaves the book as it was, says why, and
// keeps the whole conversion in a private work file.
TEST_F(Replacement, AFailingAttributeOrCompareStepLeavesTheBookOrIsOnlyDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the book another owner";
    const std::string converted = convert_in_memory(book_of_size(300 << 10)).book;
    const struct {
        const char* what;
        std::string fail_same, fail_across;  // "" where the step is not taken
        const char* message;                 // nullptr: converted all the same
        bool unchanged_book = false;         // the book is its own conversion
    } cases[] = {
        // The work file's own fchmod to 0600 comes first across file systems.
        {"fchmod", "fchmod:1", "fchmod:2", "ファイルを置き換えられない"},
        {"fchown refused", "fchown:1:EPERM", "fchown:1:EPERM", nullptr},
        {"fchown failing", "fchown:1:EIO", "fchown:1:EIO", "ファイルを置き換えられない"},
        {"fsetxattr refused", "fsetxattr:1:ENOTSUP", "fsetxattr:1:ENOTSUP", nullptr},
        {"the temporary file beside the book", "", "create:1", "ファイルを置き換えられない"},
        {"the last compare with the book", "pread:last", "pread:last", "ファイルが開けない1"},
        // A failed read is no end of the book that would make it unchanged.
        {"the last compare with an unchanged book", "pread:last", "pread:last",
         "ファイルが開けない1", true},
    };
    for (const fs::path& book_dir : book_dirs()) {
        const bool across = book_dir != dir.path();
        const fs::path the_book = book_dir / "book.txt";
        // Another owner, an extended attribute, bytes after the end-of-file
        // byte that only the last compare finds.
        std::string book;
        const auto prepare = [&](bool unchanged_book) {
            book = unchanged_book ? converted : converted + "\x1a" + "tail";
            write_file(the_book, book);
            EXPECT_EQ(::chown(the_book.c_str(), kNobody, kNobody), 0);
            EXPECT_EQ(::chmod(the_book.c_str(), 0640), 0);
        };
        long preads[2];  // in the runs of either book
        for (const bool unchanged_book : {false, true}) {
            prepare(unchanged_book);
            ASSERT_EQ(run(the_book).status, 0);
            preads[unchanged_book] = count_of("pread");
        }
        const bool has_xattr = ::setxattr(the_book.c_str(), "user.scene", "station", 7, 0) == 0;
        for (const auto& c : cases) {
            std::string fail = across ? c.fail_across : c.fail_same;
            if (fail.empty()) continue;
            if (fail == "pread:last") fail = "pread:" + std::to_string(preads[c.unchanged_book]);
            if (fail.starts_with("fsetxattr") && !has_xattr) continue;
            SCOPED_TRACE(std::string(c.what) + " in " + book_dir.string());
            prepare(c.unchanged_book);
            if (has_xattr) ::setxattr(the_book.c_str(), "user.scene", "station", 7, 0);
            const RunResult result = run(the_book, fail);
            EXPECT_EQ(temporary_files(book_dir), std::vector<std::string>{});
            if (c.message == nullptr) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_TRUE(read_file(the_book) == converted) << "the book is not converted";
                EXPECT_EQ(mode_of(the_book), 0640u);
                EXPECT_FALSE(fs::exists(dir / "test0.txt"));
                continue;
            }
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err, message(c.message));
            EXPECT_TRUE(read_file(the_book) == book) << "the book changed";
            if (fail.starts_with("pread")) {
                EXPECT_TRUE(converted.starts_with(read_file(dir / "test0.txt")));
            } else {
                EXPECT_TRUE(read_file(dir / "test0.txt") == converted)
                    << "the work file is not the conversion";
            }
            EXPECT_EQ(mode_of(dir / "test0.txt"), 0600u);
            fs::remove(dir / "test0.txt");
        }
        fs::remove(the_book);
    }
}

}  // namespace
}  // namespace bookconv::testing
