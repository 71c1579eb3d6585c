// Outputs that never destroy what they do not own: the report, -o and
// --output-dir checked against the books, each other, the standard streams
// and what stands at their paths before anything is written; lists of books
// fixed before the run, the same at any number of jobs; reports in list
// order and in bounded memory; waits that a signal ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

const std::string& kBook = small_book();
const std::string& kConverted = small_book_converted();

// Everything below a folder: each path with its kind and, for a file, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            seen[relative] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            seen[relative] = "file " + read_file(it->path());
        } else {
            seen[relative] = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return seen;
}

// The one work file kept in a folder.
std::string work_file_in(const fs::path& folder) {
    for (const std::string& name : entries(folder)) {
        if (is_work_file_name(name)) return name;
    }
    return "(none)";
}

class Outputs : public ::testing::Test {
  protected:
    // A book a.txt, and tree/one.txt, tree/ch1/two.txt.
    void SetUp() override {
        write_file(dir / "a.txt", kBook);
        fs::create_directories(dir / "tree" / "ch1");
        write_file(dir / "tree" / "one.txt", kBook);
        write_file(dir / "tree" / "ch1" / "two.txt", kBook);
    }

    TempDir dir;
    RunOptions here{dir.path()};
};

// An output that would destroy a book, another output or something that is
// not a file of its own is refused before anything is created.
TEST_F(Outputs, ClashesAreRefusedBeforeAnythingIsWritten) {
    fs::create_hard_link(dir / "a.txt", dir / "hard.txt");
    fs::create_symlink("a.txt", dir / "link.txt");
    fs::create_directory_symlink("tree", dir / "linked");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const bool devices = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    write_file(dir / "plain", "not a folder");
    fs::create_directory(dir / "other");
    write_file(dir / "other" / "one.txt", kBook);
    const std::string absolute = (dir / "a.txt").string();
    const struct {
        std::vector<std::string> args;
        const char* clash;  // a piece of the line that names it
    } cases[] = {
        {{"--report=a.txt", "a.txt"}, "the output 'a.txt' is the book 'a.txt'"},
        {{"--report=./a.txt", "a.txt"}, "is the book"},
        {{"--report=hard.txt", "a.txt"}, "is the book"},
        {{"--report=link.txt", "a.txt"}, "is the book"},
        {{"-o", "a.txt", "a.txt"}, "is the book"},
        {{"-o", "./a.txt", "a.txt"}, "is the book"},
        {{"-o", absolute, "a.txt"}, "is the book"},
        {{"-o", "linked/one.txt", "tree/one.txt"}, "is the book"},
        {{"-o", "hard.txt", "a.txt"}, "is the book"},
        {{"--output-dir=tree", "tree/one.txt"}, "is the book 'tree/one.txt'"},
        {{"--output-dir=.", "-r", "tree", "a.txt"}, "is the book 'a.txt'"},
        {{"-o", "link.txt", "tree/one.txt"}, "'link.txt' is there and is not a regular file"},
        {{"-o", "fifo", "a.txt"}, "is not a regular file"},
        {{"-o", "folder", "a.txt"}, "is not a regular file"},
        {{"--output-dir=out", "a.txt", "tree/ch1/../../a.txt"},
         "'a.txt' and 'tree/ch1/../../a.txt' would both be written to 'out/a.txt'"},
        {{"--output-dir=out", "other/one.txt", "tree/one.txt"},
         "'other/one.txt' and 'tree/one.txt' would both be written to 'out/one.txt'"},
        {{"--output-dir=out", "-r", "other", "tree"}, "would both be written to 'out/one.txt'"},
        {{"-o", "out.txt", "--report=out.txt", "a.txt"}, "are the same file"},
        {{"-o", "out.txt", "--report=./out.txt", "a.txt"}, "are the same file"},
        {{"--output-dir=out", "--report=out/a.txt", "a.txt"}, "are the same file"},
        {{"--output-dir=plain", "a.txt"}, "--output-dir 'plain': 'plain' is not a folder"},
        {{"--output-dir=plain/deeper", "a.txt"}, "'plain' is not a folder"},
    };
    const auto before = snapshot(dir.path());
    for (const int jobs : {1, 8}) {
        for (const auto& c : cases) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), {"-j", std::to_string(jobs)});
            const RunResult run = bookconv(args, here);
            const std::string shown = args[2] + " " + args[3];
            EXPECT_EQ(run.status, 2) << shown;
            EXPECT_TRUE(run.err.starts_with(message("引数が不正"))) << shown << ": " << run.err;
            EXPECT_NE(run.err.find(c.clash), std::string::npos) << shown << ": " << run.err;
            EXPECT_EQ(run.out, "") << shown;
            EXPECT_TRUE(snapshot(dir.path()) == before) << shown << ": something was written";
        }
    }
    if (devices) {
        const RunResult run = bookconv({"-o", "null", "a.txt"}, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
        struct stat st;
        ASSERT_EQ(::lstat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
    }
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// A folder the run could not write in is one argument error, not a failure
// and a kept work file per book.
TEST_F(Outputs, AnUnusableOutputFolderIsOneRefusal) {
    make_directory(dir / "locked", 0555);
    RunOptions unprivileged = here;
    unprivileged.unprivileged = true;
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    const RunResult run = bookconv({"--output-dir=locked/out", "-r", "tree"}, unprivileged);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("引数が不正") +
                           "bookconv: --output-dir 'locked/out': cannot write in 'locked': "
                           "Permission denied\r\nTry 'bookconv --help'.\r\n");
    EXPECT_FALSE(fs::exists(dir / "test0.txt"));
}

// The standard streams are never a book: `bookconv a.txt >> a.txt` would
// append the trace to the book before anything could refuse it.
TEST_F(Outputs, StandardOutputOrErrorThatIsABookIsRefused) {
    for (const bool error_stream : {false, true}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a.txt"}, {"-j", "8", "a.txt", "tree/one.txt"}}) {
            const int fd = ::open((dir / "a.txt").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            RunOptions appended = here;
            (error_stream ? appended.stderr_fd : appended.stdout_fd) = fd;
            const RunResult run = bookconv(args, appended);
            ::close(fd);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(read_file(dir / "a.txt"),
                      error_stream ? kBook + message("引数が不正") +
                                         "bookconv: standard error is the book 'a.txt'\r\n"
                                         "Try 'bookconv --help'.\r\n"
                                   : kBook);
            if (!error_stream) {
                EXPECT_EQ(run.err, message("引数が不正") +
                                       "bookconv: standard output is the book 'a.txt'\r\n"
                                       "Try 'bookconv --help'.\r\n");
            }
            EXPECT_EQ(read_file(dir / "tree" / "one.txt"), kBook);
            write_file(dir / "a.txt", kBook);
        }
    }
}

// A report may be the very file standard output goes to (`--report=r.jsonl
// > r.jsonl`) when nothing else is written there: -q, or a check, which
// prints no trace; it is refused, before any book is read, when the trace,
// -l, --resources or a diff would be written into it.
TEST_F(Outputs, TheReportMayBeStandardOutputWhenNothingElseGoesThere) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* report_status;  // nullptr: refused
    } rows[] = {
        {{"--check", "--report=r.jsonl", "a.txt"}, 1, "would-change"},
        {{"--check", "-q", "--report=r.jsonl", "a.txt"}, 1, "would-change"},
        {{"-q", "--report=r.jsonl", "a.txt"}, 0, "converted"},
        {{"--report=r.jsonl", "a.txt"}, 2, nullptr},
        {{"--check", "-l", "--report=r.jsonl", "a.txt"}, 2, nullptr},
        {{"--check", "--resources", "--report=r.jsonl", "a.txt"}, 2, nullptr},
        {{"--diff", "--report=r.jsonl", "a.txt"}, 2, nullptr},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const std::string& arg : row.args) shown += arg + " ";
        SCOPED_TRACE(shown + "> r.jsonl");
        write_file(dir / "a.txt", kBook);
        write_file(dir / "r.jsonl", "");
        RunOptions into_report = here;
        into_report.stdout_path = (dir / "r.jsonl").string();
        const RunResult run = bookconv(row.args, into_report);
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.report_status == nullptr) {
            EXPECT_EQ(run.err, message("引数が不正") +
                                   "bookconv: the report 'r.jsonl' is standard output, which is "
                                   "taken\r\nTry 'bookconv --help'.\r\n");
            EXPECT_EQ(read_file(dir / "a.txt"), kBook);
            continue;
        }
        const std::vector<std::string> report = lines_of(read_file(dir / "r.jsonl"));
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(report[0])["status"], row.report_status);
        EXPECT_EQ(nlohmann::json::parse(report[1])["summary"]["books"], 1);
    }
}

// A work file never takes the name of an output, and an output folder is
// made only when a book is written there.
TEST_F(Outputs, WorkFilesAvoidOutputNamesAndOutputFoldersComeWithTheirBooks) {
    TempDir empty;
    write_file(dir / "a.txt", kBook);
    const RunResult run =
        bookconv({"-q", "-o", "test0.txt", (dir / "a.txt").string()}, RunOptions{empty.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(empty.path()), std::vector<std::string>{"test0.txt"});
    EXPECT_EQ(read_file(empty / "test0.txt"), kConverted);

    const RunResult missing = bookconv({"--output-dir=out/deep", "missing.txt"}, here);
    EXPECT_EQ(missing.status, 2);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Where outputs of the run go into the current folder, their names are the
// run's before it starts: a failed book's work file, named when it is kept
// or made with its name, never takes one, whatever the spelling of the
// output folder, with either kind of work file and at any -j. So no output
// is renamed over a kept work file, and each message names the file that
// holds that book's conversion so far.
TEST_F(Outputs, AWorkFileNeverTakesTheNameOfAnOutputInTheCurrentFolder) {
    fs::create_directories(dir / "src");
    const struct {
        const char* name;
        std::string book;
        std::string kept;  // the conversion so far of a book that fails, or ""
    } books[] = {
        {"a-bad.txt", "a<T A=1>", "a"},
        {"b-bad.txt", "bb<BR>\n<T A=1>", "bb<BR>\r\n"},
        {"test0.txt", "zero<BGM SRC=\"05.cda\">\n", ""},
        {"test1.txt", "one<BR>\n", ""},
    };
    for (const auto& b : books) write_file(dir / "src" / b.name, b.book);
    const std::vector<std::string> both = {"test0.txt", "test1.txt"};
    const struct {
        std::vector<std::string> args;
        std::size_t failing;               // books that fail
        std::vector<std::string> taken;    // names of outputs in the current folder
        std::vector<std::string> written;  // those of them written
    } rows[] = {
        {{"-r", "--output-dir=.", "src"}, 2, both, both},
        {{"-r", "--output-dir=./", "src"}, 2, both, both},
        {{"-r", "--output-dir=" + dir.path().string(), "src"}, 2, both, both},
        {{"-r", "--output-dir=src/..", "src"}, 2, both, both},
        // The output of a book that fails is not written, but its name stays the run's.
        {{"-o", "./test0.txt", "src/a-bad.txt"}, 1, {"test0.txt"}, {}},
    };
    const std::regex kept_line("bookconv: src/([a-z0-9-]+\\.txt):[0-9]+: .*; work file kept: (.*)");
    for (const auto& row : rows) {
        // Unnamed work files, named when kept; and named ones, where the file
        // system cannot make a file without a name.
        for (const bool named : {false, true}) {
            for (const char* jobs : {"1", "4"}) {
                std::vector<std::string> args = {"-q", "-j", jobs};
                args.insert(args.end(), row.args.begin(), row.args.end());
                SCOPED_TRACE(row.args[1] + (named ? ", named" : ", unnamed") + " work files, -j " +
                             jobs);
                const RunResult run = bookconv(args, named ? without_unnamed_files(here) : here);
                EXPECT_EQ(run.status, 2) << run.err;
                std::map<std::string, std::string> kept;  // book: work file
                for (const std::string& line : lines_of(run.err)) {
                    std::smatch match;
                    if (std::regex_match(line, match, kept_line)) kept[match[1]] = match[2];
                }
                EXPECT_EQ(kept.size(), row.failing) << run.err;
                std::set<std::string> expected_here(row.written.begin(), row.written.end());
                for (const auto& b : books) {
                    if (!kept.contains(b.name)) continue;
                    const std::string& work = kept[b.name];
                    EXPECT_EQ(std::count(row.taken.begin(), row.taken.end(), work), 0)
                        << b.name << " kept its work file under an output's name: " << work;
                    EXPECT_TRUE(fs::exists(dir / work) && read_file(dir / work) == b.kept)
                        << work << " does not hold the conversion so far of " << b.name;
                    expected_here.insert(work);
                }
                for (const std::string& output : row.written) {
                    EXPECT_EQ(read_file(dir / output),
                              convert_in_memory(read_file(dir / "src" / output)).book)
                        << output;
                }
                // Nothing else in the current folder takes a work file's name.
                std::set<std::string> here;
                for (const std::string& name : entries(dir.path())) {
                    if (is_work_file_name(name)) here.insert(name);
                }
                EXPECT_EQ(here, expected_here);
                for (const std::string& name : here) fs::remove(dir / name);
            }
        }
    }
}

// The walk takes none of the run's own outputs for a book: a second run over
// a tree that holds its output folder and its report converts the same books.
TEST_F(Outputs, ARunOverItsOwnOutputsTakesNoneOfThemForABook) {
    for (int round = 0; round < 2; ++round) {
        const RunResult run = bookconv(
            {"-r", "-j", "8", "--output-dir=tree/out", "--report=tree/report.txt", "tree"}, here);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_of(run.err).back(), "2 books: 2 converted, 0 unchanged, 0 failed");
        EXPECT_EQ(lines_of(read_file(dir / "tree" / "report.txt")).size(), 3u);
    }
    EXPECT_EQ(read_file(dir / "tree" / "out" / "ch1" / "two.txt"), kConverted);
    EXPECT_FALSE(fs::exists(dir / "tree" / "out" / "out"));
    EXPECT_EQ(read_file(dir / "tree" / "one.txt"), kBook);
}

// A link planted inside the output folder is never written through: the
// book that would go there fails, and the link's target stays as it was.
TEST_F(Outputs, ALinkInsideTheOutputFolderIsNeverFollowed) {
    fs::create_directories(dir / "out");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink("../elsewhere", dir / "out" / "ch1");
    for (const int jobs : {1, 8}) {
        const RunResult run =
            bookconv({"-r", "-j", std::to_string(jobs), "--output-dir=out", "tree"}, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines_of(run.err),
                  (std::vector<std::string>{
                      "bookconv: tree/ch1/two.txt: " + sj("ファイルを置き換えられない") +
                          " (out/ch1: not a folder (a link or a file)); work file kept: " +
                          work_file_in(dir.path()),
                      "failed: tree/ch1/two.txt", "2 books: 1 converted, 0 unchanged, 1 failed"}));
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_EQ(read_file(dir / "out" / "one.txt"), kConverted);
        for (const std::string& name : entries(dir.path())) {
            if (is_work_file_name(name)) fs::remove(dir / name);  // the failed book's
        }
    }
}

// What cannot be looked up when the list is made is a failed book, never
// skipped; a name that appears later (another job's work file) is not a book.
TEST_F(Outputs, TheListIsFixedAndWhatCannotBeLookedUpFails) {
    make_directory(dir / "tree" / "sealed", 0644);  // listed, but not searched
    RunOptions unprivileged = here;
    unprivileged.unprivileged = true;
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    fs::permissions(dir / "tree", static_cast<fs::perms>(0777));
    fs::permissions(dir / "tree" / "ch1", static_cast<fs::perms>(0777));
    for (const char* mode : {"--check", "-q"}) {
        write_file(dir / "tree" / "sealed" / "x.txt", kBook);
        fs::permissions(dir / "tree" / "sealed", static_cast<fs::perms>(0644));
        const RunResult run = bookconv({mode, "-r", "tree"}, unprivileged);
        fs::permissions(dir / "tree" / "sealed", static_cast<fs::perms>(0755));
        EXPECT_EQ(run.status, 2) << mode;
        EXPECT_NE(run.err.find("bookconv: tree/sealed/x.txt: " + sj("ファイルが開けない1") +
                               " (Permission denied)"),
                  std::string::npos)
            << mode << ": " << run.err;
    }
    // test0.txt does not exist when the list is made; the first book's work
    // file takes that name while the second job looks for it.
    write_file(dir / "big.txt", std::string(4 << 20, 'x') + kBook);
    for (int attempt = 0; attempt < 5; ++attempt) {
        write_file(dir / "big.txt", std::string(4 << 20, 'x') + kBook);
        const RunResult run = bookconv({"-j", "2", "big.txt", "a.txt", "test0.txt"}, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("bookconv: test0.txt: " + sj("ファイルが開けない1")),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir / "test0.txt"));
    }
}

// Removes a folder and everything below it through descriptors, whatever
// its depth.
void remove_below(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        for (const std::string& entry : {std::string(200, 'd'), std::string("x.txt")}) {
            if (::unlinkat(fd, entry.c_str(), 0) != 0) remove_below(fd, entry);
        }
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A book deeper than a path can name (PATH_MAX) is reached by the walk and
// fails by its path: it is never skipped in silence.
TEST_F(Outputs, ABookDeeperThanAPathCanNameFailsByItsPath) {
    const int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    ASSERT_EQ(::mkdirat(top, "deep", 0755), 0);
    int folder = ::openat(top, "deep", O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'd');
    for (int depth = 0; depth < 25; ++depth) {  // 25 * 201 bytes, past 4096
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    const int book = ::openat(folder, "x.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_EQ(::write(book, kBook.data(), kBook.size()), static_cast<ssize_t>(kBook.size()));
    ::close(book);
    ::close(folder);
    for (const char* mode : {"--check", "-q"}) {
        const RunResult run = bookconv({mode, "-r", "deep", "tree"}, here);
        EXPECT_EQ(run.status, 2) << mode;
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("bookconv: deep/" + name + "/")) << lines.front();
        EXPECT_NE(lines.front().find("/x.txt: " + sj("ファイルが開けない1")), std::string::npos);
    }
    EXPECT_EQ(read_file(dir / "tree" / "one.txt"), kConverted);
    remove_below(top, "deep");
    ::close(top);
}

// The same file named twice, in any spelling or through links, is converted
// one name after the other: -j 8 gives what -j 1 gives.
TEST_F(Outputs, OneFileUnderManyNamesIsConvertedOnceAtATime) {
    fs::create_symlink("a.txt", dir / "link.txt");
    std::map<int, RunResult> runs;
    for (const int jobs : {1, 8}) {
        // A conversion makes the book a new file: the hard link is made anew.
        write_file(dir / "a.txt", kBook);
        fs::remove(dir / "hard.txt");
        fs::create_hard_link(dir / "a.txt", dir / "hard.txt");
        runs[jobs] = bookconv({"-v", "--follow-symlinks", "-j", std::to_string(jobs), "a.txt",
                               "./a.txt", "link.txt", "hard.txt", (dir / "a.txt").string()},
                              here);
        EXPECT_EQ(runs[jobs].status, 0) << runs[jobs].err;
        EXPECT_EQ(read_file(dir / "a.txt"), kConverted);
        for (const std::string& name : entries(dir.path()))
            EXPECT_FALSE(is_work_file_name(name)) << name;
    }
    EXPECT_EQ(runs[8].err, runs[1].err);
    EXPECT_EQ(runs[8].out, runs[1].out);
}

// Messages, -l and the report come in the order of the list at any -j, and a
// name that is not UTF-8 keeps its bytes in the report.
TEST_F(Outputs, ReportsAndMessagesComeInListOrderAtAnyJobs) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "b" + std::to_string(i) + (i % 7 == 3 ? "\xff" : "") + ".txt";
        // Books of very different sizes finish out of their order.
        write_file(dir / name, i % 5 == 0 ? "x<T A=1>" : std::string((i % 3) << 18, 'x') + kBook);
        names.push_back(name);
    }
    write_file(dir / "\xfe.txt", kBook);
    names.push_back("\xfe.txt");
    for (const RunOptions& options : {here, without_unnamed_files(here)}) {
        std::map<int, std::string> reports, errs, outs;
        // 0: no -j, as many jobs as processors.
        for (const int jobs : {1, 8, 0}) {
            for (const std::string& name : names) {
                if (fs::exists(dir / name) && read_file(dir / name).ends_with(kConverted)) {
                    const std::string book = read_file(dir / name);
                    write_file(dir / name, book.substr(0, book.size() - kConverted.size()) + kBook);
                }
            }
            std::vector<std::string> args{"-v", "-l", "--report=r.jsonl"};
            if (jobs != 0) args.insert(args.end(), {"-j", std::to_string(jobs)});
            args.insert(args.end(), names.begin(), names.end());
            const RunResult run = bookconv(args, options);
            EXPECT_EQ(run.status, 2);
            reports[jobs] = read_file(dir / "r.jsonl");
            errs[jobs] = run.err;
            outs[jobs] = run.out;
            for (const std::string& name : entries(dir.path()))
                if (is_work_file_name(name)) fs::remove(dir / name);
        }
        // Kept work files too are named in the order of the list.
        for (const int jobs : {8, 0}) {
            EXPECT_EQ(reports[jobs], reports[1]) << jobs;
            EXPECT_EQ(errs[jobs], errs[1]) << jobs;
            EXPECT_EQ(outs[jobs], outs[1]) << jobs;
        }
        EXPECT_NE(errs[1].find("work file kept: test7.txt"), std::string::npos) << errs[1];
        const std::vector<std::string> report = lines_of(reports[1]);
        ASSERT_EQ(report.size(), names.size() + 1);
        std::set<std::string> hex;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const nlohmann::json line = nlohmann::json::parse(report[i]);
            if (line.contains("book_hex")) hex.insert(line["book_hex"].get<std::string>());
        }
        EXPECT_TRUE(hex.contains("fe2e747874"));
        EXPECT_TRUE(hex.contains("6233ff2e747874"));
        EXPECT_EQ(nlohmann::json::parse(report.back())["summary"]["books"], names.size());
    }
}

// A report that cannot be written fails the run, says why, and counts as no
// book; the summary says what was not written, as the status does.
TEST_F(Outputs, AReportThatCannotBeWrittenIsNoBook) {
    if (::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device nodes can be made here";
    const RunResult run = bookconv({"--report=full", "a.txt", "tree/one.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_of(run.err),
              (std::vector<std::string>{
                  "bookconv: full: " + sj("ファイルに書き込めない") + " (No space left on device)",
                  "2 books: 2 converted, 0 unchanged, 0 failed, 1 output not written"}));
    // Standard output that is the full device.
    RunOptions to_full = here;
    to_full.stdout_path = (dir / "full").string();
    const RunResult standard = bookconv({"--report=-", "a.txt"}, to_full);
    EXPECT_EQ(standard.status, 2);
    EXPECT_EQ(lines_of(standard.err),
              (std::vector<std::string>{
                  "bookconv: standard output: " + sj("ファイルに書き込めない") +
                      " (No space left on device)",
                  "1 book: 0 converted, 1 unchanged, 0 failed, 1 output not written"}));
}

// A run that a signal ends has the books already replaced in its report.
TEST_F(Outputs, ARunEndedByASignalHasItsReplacedBooksInItsReport) {
    for (const char* name : {"b.txt", "c.txt", "d.txt"}) write_file(dir / name, kBook);
    // SIGTERM once the second book is replaced, while the third is converted.
    const RunOptions raising = with_syscall_shim(here, dir / "log", dir / "d.txt", "", "rename:2");
    const RunResult run =
        bookconv({"-j", "1", "-l", "--report=r.jsonl", "b.txt", "c.txt", "d.txt"}, raising);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.out, "b.txt\nc.txt\n");
    const std::vector<std::string> report = lines_of(read_file(dir / "r.jsonl"));
    ASSERT_EQ(report.size(), 2u) << read_file(dir / "r.jsonl");
    EXPECT_EQ(nlohmann::json::parse(report[0])["book"], "b.txt");
    EXPECT_EQ(nlohmann::json::parse(report[1])["book"], "c.txt");
    EXPECT_EQ(nlohmann::json::parse(report[1])["status"], "converted");
}

// A report on a FIFO nobody reads, or a pipe nobody empties, waits; a signal
// ends the wait, with every book whole.
TEST_F(Outputs, ASignalEndsTheWaitForTheReportsReader) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Child child = spawn_bookconv({"--report=fifo", "a.txt"}, here);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child.pid, signal);
        const std::optional<RunResult> run = wait_program_within(child, std::chrono::seconds(5));
        ASSERT_TRUE(run) << "the run did not end by its signal";
        EXPECT_EQ(run->status, 128 + signal);
        EXPECT_EQ(read_file(dir / "a.txt"), kBook);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "fifo", "tree"}));
    }
    // A reader that takes nothing: the report fills the FIFO and waits.
    std::string many;
    for (int i = 0; i < 4000; ++i) many += "<ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\">\n";
    write_file(dir / "many.txt", many);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Child child = spawn_bookconv({"--report=fifo", "many.txt", "a.txt"}, here);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(child.pid, SIGTERM);
    const std::optional<RunResult> run = wait_program_within(child, std::chrono::seconds(5));
    ::close(reader);
    ASSERT_TRUE(run) << "the run did not end by its signal";
    EXPECT_EQ(run->status, 128 + SIGTERM);
    const std::string converted_many = read_file(dir / "many.txt");
    EXPECT_TRUE(converted_many == many || converted_many.find("BLIVA_TE") != std::string::npos);
}

// Every wait of a run ends on a signal within a fraction of a second, with
// the books whole: standard output a pipe that is never read (the trace, -o -,
// the diff, the report), a list that is a FIFO with no writer, standard input
// a pipe that says nothing, and one that never stops.
TEST_F(Outputs, EveryWaitEndsOnASignal) {
    std::string many;
    for (int i = 0; i < 6000; ++i)
        many += "<ACT SRC=\"qim\\a" + std::to_string(i) + ".qim\" FOLDER=\"BLIVA\">\n";
    write_file(dir / "many.txt", many);
    ASSERT_EQ(::mkfifo((dir / "list-fifo").c_str(), 0644), 0);
    // The endless input goes on until the run is gone: its last write fails.
    const auto sigpipe = ::signal(SIGPIPE, SIG_IGN);
    enum class Input { SILENT, ENDLESS };
    const struct {
        std::vector<std::string> args;
        bool output_never_read;
        std::optional<Input> input;
    } cases[] = {
        {{"-j", "1", "many.txt", "a.txt"}, true, {}},  // the trace, as it is made
        {{"-j", "4", "many.txt", "a.txt"}, true, {}},  // the trace, held for its turn
        {{"-o", "-", "many.txt"}, true, {}},
        {{"--diff", "many.txt"}, true, {}},
        {{"--report=-", "many.txt"}, true, {}},
        {{"--check", "--files-from=list-fifo"}, false, {}},
        {{"--check", "--files0-from=list-fifo"}, false, {}},
        {{"-o", "-", "-"}, false, Input::SILENT},
        {{"--diff", "-"}, false, Input::SILENT},
        {{"--check", "-"}, false, Input::SILENT},
        {{"--check", "--files-from=-"}, false, Input::SILENT},
        {{"--check", "--files-from=-"}, false, Input::ENDLESS},
        {{"--check", "-"}, false, Input::ENDLESS},
        {{"--diff", "-"}, false, Input::ENDLESS},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown + (c.input == Input::ENDLESS ? "(endless input)" : ""));
        RunOptions options = here;
        int out[2] = {-1, -1}, in[2] = {-1, -1};
        if (c.output_never_read) {
            ASSERT_EQ(::pipe(out), 0);
            options.stdout_fd = out[1];
        }
        std::atomic<bool> feeding{false};
        std::thread feeder;
        if (c.input) {
            ASSERT_EQ(::pipe(in), 0);
            options.stdin_fd = in[0];
            if (*c.input == Input::ENDLESS) {
                feeding = true;
                feeder = std::thread([&] {
                    const std::string line(4096, 'x');
                    while (feeding && ::write(in[1], line.data(), line.size()) > 0) {}
                });
            }
        }
        Child child = spawn_bookconv(c.args, options);
        if (out[1] >= 0) ::close(out[1]);
        if (in[0] >= 0) ::close(in[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child.pid, SIGTERM);
        const std::optional<RunResult> run =
            wait_program_within(child, std::chrono::milliseconds(1500));
        const auto took = std::chrono::steady_clock::now() - sent;
        feeding = false;
        if (in[1] >= 0) ::close(in[1]);
        if (feeder.joinable()) feeder.join();
        if (out[0] >= 0) ::close(out[0]);
        ASSERT_TRUE(run) << "still running 1.5 s after SIGTERM";
        EXPECT_EQ(run->status, 128 + SIGTERM);
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        const std::string now = read_file(dir / "many.txt");
        EXPECT_TRUE(now == many || now == convert_in_memory(many).book) << "the book is broken";
        write_file(dir / "many.txt", many);
        for (const std::string& name : entries(dir.path())) EXPECT_FALSE(is_work_file_name(name));
    }
    ::signal(SIGPIPE, sigpipe);
}

}  // namespace
}  // namespace bookconv::testing
