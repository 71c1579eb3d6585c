// The command line over many books: operands, folders, jobs, check and list
// modes, unchanged books, help, and messages on terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

const std::string& kBook = small_book();
const std::string& kConverted = small_book_converted();
const std::string kMalformed = "ok<T A=1>";

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class Batch : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

TEST_F(Batch, SeveralBooksOneFailingTheOthersConvertedAndEachMessageNamesItsBook) {
    write_file(dir / "a.txt", kBook);
    write_file(dir / "b.txt", kMalformed);
    write_file(dir / "c.txt", kConverted);
    write_file(dir / "d.txt", kBook);
    const RunResult run = bookconv({"a.txt", "b.txt", "c.txt", "missing.txt", "d.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "bookconv: b.txt:1: " + sj("ブックの記述が不正") +
                           " (value without an opening quote); work file kept: test0.txt\r\n"
                           "bookconv: missing.txt: " +
                           sj("ファイルが開けない1") +
                           " (No such file or directory)\r\n"
                           "failed: b.txt\r\nfailed: missing.txt\r\n"
                           "5 books: 2 converted, 1 unchanged, 2 failed\r\n");
    EXPECT_EQ(run.out, "eletmp : QIM\\GIRL.QIM\r\neletmp : QIM\\GIRL.QIM\r\n");
    EXPECT_EQ(read_file(dir / "a.txt"), kConverted);
    EXPECT_EQ(read_file(dir / "b.txt"), kMalformed);
    EXPECT_EQ(read_file(dir / "c.txt"), kConverted);
    EXPECT_EQ(read_file(dir / "d.txt"), kConverted);
    // The failed book's work file stays, as in the one-book call.
    EXPECT_EQ(read_file(dir / "test0.txt"), "ok");

    // All converted: status 0.
    fs::remove(dir / "b.txt");
    fs::remove(dir / "test0.txt");
    const RunResult again = bookconv({"a.txt", "c.txt"}, here);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "2 books: 0 converted, 2 unchanged, 0 failed\r\n");
}

// A book whose conversion is the book itself is not rewritten: the same file
// (inode), the same modification time, no work file, the usual output.
TEST_F(Batch, UnchangedBooksAreLeftUntouched) {
    write_file(dir / "book.txt", kConverted);
    const struct stat before = status_of(dir / "book.txt");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"book.txt"}, {"-r", "."}, {"-j", "4", "book.txt", "book.txt"}}) {
        SCOPED_TRACE(args.front());
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        const struct stat after = status_of(dir / "book.txt");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
    }
    EXPECT_EQ(bookconv({"book.txt"}, here).err, "");

    // A book equal to its conversion but for bytes after the end-of-file byte
    // does change: they go.
    write_file(dir / "book.txt", kConverted + "\x1a" + "tail");
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
    EXPECT_EQ(read_file(dir / "book.txt"), kConverted);
    EXPECT_NE(status_of(dir / "book.txt").st_ino, before.st_ino);
}

TEST_F(Batch, RecursiveFoldersTakeTxtFilesInPathOrderAndFollowNoLinks) {
    const fs::path tree = dir / "scenario";
    fs::create_directories(tree / "ch1" / "deep");
    fs::create_directories(dir / "elsewhere");
    write_file(tree / "b.txt", kBook);
    write_file(tree / "A.TXT", kBook);
    write_file(tree / "ch1" / "deep" / "z.Txt", kBook);
    write_file(tree / "ch1" / "notes.md", kBook);
    write_file(tree / "ch1" / "txt", kBook);
    write_file(dir / "elsewhere" / "outside.txt", kBook);
    fs::create_directory_symlink(dir / "elsewhere", tree / "linked");
    fs::create_symlink(dir / "elsewhere" / "outside.txt", tree / "link.txt");
    // Work files made in the tree while it is converted never join the list.
    RunOptions in_tree{tree};
    const RunResult run = bookconv({"-r", "-v", "."}, in_tree);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "bookconv: ./A.TXT: converted\r\n"
              "bookconv: ./b.txt: converted\r\n"
              "bookconv: ./ch1/deep/z.Txt: converted\r\n"
              "3 books: 3 converted, 0 unchanged, 0 failed\r\n");
    for (const fs::path& converted : {tree / "b.txt", tree / "A.TXT", tree / "ch1/deep/z.Txt"})
        EXPECT_EQ(read_file(converted), kConverted) << converted;
    for (const fs::path& kept :
         {tree / "ch1/notes.md", tree / "ch1/txt", dir / "elsewhere/outside.txt"})
        EXPECT_EQ(read_file(kept), kBook) << kept;
    EXPECT_TRUE(fs::is_symlink(tree / "link.txt"));
    EXPECT_FALSE(fs::exists(tree / "test0.txt"));

    // Without -r a folder is no book.
    const RunResult folder = bookconv({"scenario", "scenario/b.txt"}, here);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "bookconv: scenario: " + sj("ファイルが開けない1") +
                              " (a folder; -r converts the books in it)\r\nfailed: scenario\r\n"
                              "2 books: 0 converted, 1 unchanged, 1 failed\r\n");
}

// A walk takes every regular file whose name ends in .txt, in any case,
// whatever comes before it: nothing, dots (a name the shell hides is still a
// book), a dash, a space; and enters every folder, those whose names begin
// with a dot or end in .txt too. However the folder operand is spelt, the
// paths begin with it.
TEST_F(Batch, TheWalkTakesEveryNameThatEndsInTxt) {
    const struct {
        const char* name;
        bool book;
    } names[] = {
        {".txt", true},          {"..txt", true},
        {".hidden.txt", true},   {"-.txt", true},
        {" .txt", true},         {"a.TxT", true},
        {".hidden/a.txt", true}, {"folder.txt/inner.txt", true},
        {"x.txt.bak", false},    {"txt", false},
        {"x.tx", false},         {"x_txt", false},
        {".txt.swp", false},     {"notes.md", false},
    };
    std::vector<std::string> books;
    for (const auto& n : names) {
        fs::create_directories((dir / "tree" / n.name).parent_path());
        write_file(dir / "tree" / n.name, kBook);
        if (n.book) books.push_back(n.name);
    }
    for (const auto& [operand, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"tree", "tree/"}, {"tree/", "tree/"}, {"./tree", "./tree/"}}) {
        std::vector<std::string> expected;
        for (const std::string& book : books) expected.push_back(prefix + book);
        std::sort(expected.begin(), expected.end());
        std::string listed;
        for (const std::string& path : expected) listed += path + '\0';
        const RunResult run = bookconv({"--check", "-l", "-z", "-r", operand}, here);
        EXPECT_EQ(run.status, 1) << operand << ": " << run.err;
        EXPECT_EQ(run.out, listed) << operand;
    }
}

// Eight jobs over many books: each book exactly as converted alone, and each
// book's trace lines in one block, also when a book's trace is larger than
// the writer's buffer (so that it would reach standard output in pieces).
TEST_F(Batch, ManyJobsConvertEveryBookAsAloneAndNeverInterleaveTheirLines) {
    const struct { int books, tags_per_book; } cases[] = {{200, 40}, {12, 12000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.books) + " books");
        const fs::path folder = dir / ("books" + std::to_string(c.books));
        fs::create_directory(folder);
        std::map<std::string, int> book_of_trace;
        std::vector<std::string> books;
        for (int i = 0; i < c.books; ++i) {
            std::string book = kBook;
            for (int k = 0; k < c.tags_per_book; ++k) {
                const std::string src = "b" + std::to_string(i) + "_" + std::to_string(k);
                book += "<ACT SRC=\"qim\\" + src + ".qim\" FOLDER=\"BLIVA\">\r\n";
                std::string upper = src;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                book_of_trace["eletmp : QIM\\" + upper + ".QIM"] = i;
            }
            write_file(folder / ("book" + std::to_string(i) + ".txt"), book);
            books.push_back(std::move(book));
        }
        const RunResult run = bookconv({"-j", "8", "-r", folder.filename().string()}, here);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, std::to_string(c.books) + " books: " + std::to_string(c.books) +
                               " converted, 0 unchanged, 0 failed\r\n");
        for (int i = 0; i < c.books; ++i) {
            const fs::path path = folder / ("book" + std::to_string(i) + ".txt");
            ASSERT_TRUE(read_file(path) == convert_in_memory(books[i]).book) << path;
        }
        // Lines of one book come together: each book starts one block.
        std::vector<int> order;
        std::set<int> seen;
        std::size_t lines = 0;
        for (const std::string& line : lines_of(run.out)) {
            ++lines;
            if (line == "eletmp : QIM\\GIRL.QIM") continue;
            ASSERT_TRUE(book_of_trace.count(line)) << line;
            const int book = book_of_trace[line];
            if (order.empty() || order.back() != book) {
                ASSERT_TRUE(seen.insert(book).second) << "lines of book " << book << " interleaved";
                order.push_back(book);
            }
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(c.books * (c.tags_per_book + 1)));
        EXPECT_EQ(order.size(), static_cast<std::size_t>(c.books));
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"books12", "books200"}));
}

// What a book gives before its turn (its trace, its report object, its diff)
// waits in a temporary file once it passes 64 KiB. Where none can be made
// ($TMPDIR a folder that is not there, or a file), it waits in memory: -j 2
// gives what -j 1 gives, to the byte, traces of 200,000 bytes a book included.
TEST_F(Batch, WhatWaitsForItsTurnIsKeptWithoutATemporaryFolder) {
    std::vector<std::string> books, names;
    std::string trace;
    for (int i = 0; i < 4; ++i) {
        std::string book;
        // The first book takes longest, so that the others finish before their turn.
        for (int k = 0; k < (i == 0 ? 20000 : 9000); ++k)
            book += "<ACT SRC=\"qim\\b" + std::to_string(i) + "_" + std::to_string(k) +
                    ".qim\" FOLDER=\"BLIVA\">\n";
        const MemoryConversion converted = convert_in_memory(book);
        ASSERT_GT(converted.trace.size(), 200000u);
        trace += converted.trace;
        books.push_back(std::move(book));
        names.push_back("book" + std::to_string(i) + ".txt");
    }
    write_file(dir / "a file", "");
    fs::create_directory(dir / "tmp");
    const std::vector<std::string> rows[] = {{}, {"-q", "--report=r.jsonl"}, {"--diff"}};
    for (const std::vector<std::string>& options : rows) {
        const auto run = [&](const char* jobs, const std::string& tmpdir) {
            for (std::size_t i = 0; i < books.size(); ++i) write_file(dir / names[i], books[i]);
            fs::remove(dir / "r.jsonl");
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), names.begin(), names.end());
            RunOptions with_tmpdir = here;
            with_tmpdir.environment = {"TMPDIR=" + tmpdir};
            RunResult result = bookconv(args, with_tmpdir);
            if (fs::exists(dir / "r.jsonl")) result.out += read_file(dir / "r.jsonl");
            return result;
        };
        const RunResult alone = run("1", (dir / "tmp").string());
        const bool diff = !options.empty() && options[0] == "--diff";
        EXPECT_EQ(alone.status, diff ? 1 : 0) << alone.err;
        if (options.empty()) {
            EXPECT_TRUE(alone.out == trace) << "the trace is not the books' own";
        }
        for (const fs::path& tmpdir : {dir / "missing", dir / "a file"}) {
            const RunResult jobs = run("2", tmpdir.string());
            std::string shown;
            for (const std::string& option : options) shown += option + " ";
            // Held traces and reports of this size stay in memory; a hunk of
            // the diff past a megabyte needs the folder, at any -j.
            const RunResult& expected = diff ? run("1", tmpdir.string()) : alone;
            EXPECT_EQ(jobs.status, expected.status) << shown << tmpdir;
            EXPECT_EQ(jobs.err, expected.err) << shown << tmpdir;
            EXPECT_TRUE(jobs.out == expected.out)
                << shown << "with TMPDIR=" << tmpdir << ": " << jobs.out.size() << " bytes, not "
                << expected.out.size();
            if (diff) {
                EXPECT_EQ(jobs.status, 2);
                EXPECT_NE(jobs.err.find("bookconv: book0.txt: " + sj("ファイルに書き込めない") +
                                        " (the temporary folder '" + tmpdir.string() +
                                        "' cannot be used: "),
                          std::string::npos)
                    << jobs.err;
            }
        }
    }
}

TEST_F(Batch, CheckChangesNothingAndSaysWhatWouldChange) {
    write_file(dir / "converted.txt", kConverted);
    write_file(dir / "old.txt", kBook);
    write_file(dir / "broken.txt", kMalformed);
    const struct {
        std::vector<std::string> books;
        int status;
        std::string out, err;
    } cases[] = {
        {{"converted.txt"}, 0, "", "1 book: 0 would change, 1 unchanged, 0 failed\r\n"},
        {{"converted.txt", "old.txt"},
         1,
         "old.txt\n",
         "2 books: 1 would change, 1 unchanged, 0 failed\r\n"},
        {{"old.txt", "broken.txt"},
         2,
         "old.txt\n",
         "bookconv: broken.txt:1: " + sj("ブックの記述が不正") +
             " (value without an opening quote)\r\nfailed: broken.txt\r\n"
             "2 books: 1 would change, 0 unchanged, 1 failed\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--check", "-l"};
        args.insert(args.end(), c.books.begin(), c.books.end());
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, c.status) << c.books.back();
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "old.txt"), kBook);
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"broken.txt", "converted.txt", "old.txt"}));
    // Without -l nothing goes to standard output, not even the trace.
    EXPECT_EQ(bookconv({"--check", "old.txt"}, here).out, "");
}

TEST_F(Batch, ListNamesTheChangedBooksQuietAndVerbose) {
    write_file(dir / "a.txt", kBook);
    write_file(dir / "b.txt", kConverted);
    write_file(dir / "c d.txt", kBook);
    RunResult run = bookconv({"-z", "-l", "a.txt", "b.txt", "c d.txt"}, here);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("a.txt\0c d.txt\0", 14));

    write_file(dir / "a.txt", kBook);
    run = bookconv({"-q", "a.txt", "b.txt"}, here);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    write_file(dir / "a.txt", kBook);
    write_file(dir / "e.txt", kMalformed);
    run = bookconv({"--verbose", "a.txt", "b.txt", "e.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "bookconv: a.txt: converted\r\nbookconv: b.txt: unchanged\r\n"
              "bookconv: e.txt:1: " +
                  sj("ブックの記述が不正") +
                  " (value without an opening quote); work file kept: test0.txt\r\n"
                  "bookconv: e.txt: failed, work file kept: test0.txt\r\n"
                  "failed: e.txt\r\n"
                  "3 books: 1 converted, 1 unchanged, 1 failed\r\n");
}

TEST_F(Batch, HelpVersionAndOperandsThatLookLikeOptions) {
    for (const char* help : {"-h", "--help"}) {
        const RunResult run = bookconv({help, "ignored.txt"}, here);
        EXPECT_EQ(run.status, 0);
        // For people and pagers: the lines end with LF alone.
        EXPECT_TRUE(run.out.starts_with("Usage: bookconv [OPTION]... BOOK...\n")) << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    for (const char* version : {"-V", "--version"}) {
        const RunResult run = bookconv({version}, here);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with("bookconv ")) << run.out;
        EXPECT_TRUE(run.out.ends_with("\n"));
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
    }
    // After "--" a book may be called anything; one such book is the
    // one-book call, with its message unprefixed.
    write_file(dir / "-x", kBook);
    write_file(dir / "--help", kBook);
    EXPECT_EQ(bookconv({"--", "-x", "--help"}, here).status, 0);
    EXPECT_EQ(read_file(dir / "-x"), kConverted);
    EXPECT_EQ(read_file(dir / "--help"), kConverted);
    const RunResult missing = bookconv({"--", "-missing"}, here);
    EXPECT_EQ(missing.err, message("ファイルが開けない1"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"--help", "-x"}));
}

TEST_F(Batch, FollowSymlinksConvertsTheTargetAndKeepsTheLink) {
    write_file(dir / "target.txt", kBook);
    fs::create_symlink("target.txt", dir / "link.txt");
    EXPECT_EQ(bookconv({"--follow-symlinks", "link.txt"}, here).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "target.txt"), kConverted);
}

// Without --follow-symlinks a book named through a symbolic link is
// converted in the link's place in every form of the command line: the link
// becomes the converted file (or, with --output-dir, the output is written
// under its own name), the target is left as it was; a check changes nothing.
TEST_F(Batch, ASymbolicLinkOperandIsReplacedAndItsTargetLeftInEveryForm) {
    const struct {
        std::vector<std::string> args;  // the link's name follows
        int status;
        bool link_replaced;
        bool output_written;
    } cases[] = {
        {{}, 0, true, false},           {{"-q", "other.txt"}, 0, true, false},
        {{"-r"}, 0, true, false},       {{"-j", "8", "other.txt"}, 0, true, false},
        {{"--check"}, 1, false, false}, {{"--output-dir=out"}, 0, false, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("link.txt");
        std::string what;
        for (const std::string& arg : args) what += arg + " ";
        SCOPED_TRACE(what);
        write_file(dir / "target.txt", kBook);
        write_file(dir / "other.txt", kBook);
        fs::remove(dir / "link.txt");
        fs::create_symlink("target.txt", dir / "link.txt");
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(read_file(dir / "target.txt"), kBook) << "the link's target was converted";
        if (c.link_replaced) {
            EXPECT_EQ(fs::symlink_status(dir / "link.txt").type(), fs::file_type::regular);
            EXPECT_EQ(read_file(dir / "link.txt"), kConverted);
        } else {
            EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
        }
        if (c.output_written) {
            EXPECT_EQ(read_file(dir / "out" / "link.txt"), kConverted);
        }
        fs::remove_all(dir / "out");
        for (const std::string& name : entries(dir.path())) EXPECT_FALSE(is_work_file_name(name));
    }
}

// Books that fail while an earlier one is still being converted keep their
// work files open, unnamed, until their turn: how many they hold stays bounded,
// so that a run with few descriptors to spare never runs out of them, and the
// names are those of one book after another.
TEST_F(Batch, FailedBooksBehindASlowOneHoldFewDescriptors) {
    std::string slow;
    while (slow.size() < (24u << 20)) slow += kBook;
    write_file(dir / "a.txt", slow);
    std::vector<std::string> args = {"-q", "-j", "8", "a.txt"};
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".txt";
        write_file(dir / name, "<T A=1>");
        args.push_back(name);
    }
    RunOptions few = here;
    few.open_files_limit = 48;
    const RunResult run = bookconv(args, few);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << run.err;
    for (int i = 0; i < 60; ++i) {
        const std::string line = "bookconv: f" + std::to_string(100 + i) + ".txt:1: ";
        const std::size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_NE(run.err.find("work file kept: test" + std::to_string(i) + ".txt\r\n", at),
                  std::string::npos)
            << line;
    }
    EXPECT_TRUE(read_file(dir / "a.txt") == convert_in_memory(slow).book);
}

// Messages on a terminal whose locale is UTF-8 are UTF-8; through a pipe, or
// when asked for, they stay Shift_JIS.
TEST_F(Batch, MessagesOnAUtf8TerminalAreUtf8AndShiftJisElsewhere) {
    // On a terminal `bookconv` alone says what was wrong too.
    const std::string detail = "bookconv: no book given\r\nTry 'bookconv --help'.\r\n";
    const std::string utf8_message = "引数が不正\r\n" + detail;
    const struct {
        std::vector<std::string> args;
        const char* locale;
        std::string expected;
    } cases[] = {
        {{}, "C.UTF-8", utf8_message},
        {{"--message-encoding=sjis"}, "C.UTF-8", message("引数が不正") + detail},
        {{}, "C", message("引数が不正") + detail},
        {{"--message-encoding=utf-8"}, "C", utf8_message},
    };
    for (const auto& c : cases) {
        const std::optional<PseudoTerminal> terminal = open_pseudo_terminal();
        if (!terminal)
            GTEST_SKIP() << "no pseudo-terminals here (/dev/pts): " << std::strerror(errno);
        const int master = terminal->master, slave = terminal->slave;
        RunOptions on_terminal{dir.path()};
        on_terminal.stderr_fd = slave;
        on_terminal.environment = {std::string("LC_ALL=") + c.locale};
        Child child = spawn_bookconv(c.args, on_terminal);
        ::close(slave);
        const RunResult run = wait_program(child);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(drain_terminal(master), c.expected) << c.locale;
        ::close(master);
    }
    // Through a pipe: Shift_JIS whatever the locale.
    RunOptions utf8_locale{dir.path()};
    utf8_locale.environment = {"LC_ALL=C.UTF-8"};
    EXPECT_EQ(bookconv({}, utf8_locale).err, message("引数が不正"));

    // The trace of a terminal is UTF-8 too; the book stays Shift_JIS.
    write_file(dir / "book.txt", sj("<ACT SRC=\"qim\\駅.qim\" FOLDER=\"BLIVA\">"));
    RunOptions utf8_out{dir.path()};
    utf8_out.environment = {"LC_ALL=C"};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    utf8_out.stdout_fd = fds[1];
    Child child = spawn_bookconv({"--message-encoding=utf-8", "book.txt"}, utf8_out);
    ::close(fds[1]);
    EXPECT_EQ(drain_terminal(fds[0]), "eletmp : QIM\\駅.QIM\r\n");
    ::close(fds[0]);
    EXPECT_EQ(wait_program(child).status, 0);
    EXPECT_EQ(read_file(dir / "book.txt"), sj("<ACT SRC=\"Y77\\駅.Y77\" FOLDER=\"BLIVA_TE\">"));

    // A byte that is no character of the code page shows as U+FFFD.
    write_file(dir / "book.txt", "<ACT SRC=\"qim\\\x80z.qim\" FOLDER=\"BLIVA\">");
    const RunResult odd = bookconv({"--message-encoding=utf-8", "book.txt"}, here);
    EXPECT_EQ(odd.out, "eletmp : QIM\\\xEF\xBF\xBDZ.QIM\r\n");
}

// The screen a terminal shows for `bytes`: carriage returns and line feeds
// move the cursor, ESC [ K erases the rest of the line, the rest is written.
std::vector<std::string> rendered(const std::string& bytes) {
    std::vector<std::string> screen(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = screen.back();
        if (bytes[i] == '\r') {
            column = 0;
        } else if (bytes[i] == '\n') {
            screen.emplace_back();
            column = 0;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.erase(std::min(column, line.size()));
            i += 2;
        } else {
            if (column < line.size()) {
                line[column] = bytes[i];
            } else {
                line += bytes[i];
            }
            ++column;
        }
    }
    return screen;
}

// A long run on a terminal shows how far it has come on a status line, which
// leaves nothing on the screen: the finished run's screen is the one it shows
// without it. Through a pipe, a file or a log not a byte of it, unless asked
// for; -q wins over that.
TEST_F(Batch, ALongRunShowsItsProgressOnATerminalAndLeavesNoTraceOfIt) {
    std::vector<std::string> args = {"-j", "1", "-v"};
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::string(1, static_cast<char>('a' + i)) + ".txt";
        write_file(dir / name, i == 2 ? "<T A=1>" : kBook);
        args.push_back(name);
    }
    // Five books of 250 ms each: progress is drawn from the first second on.
    const RunOptions slow = with_slow_disk(here, 250);
    const auto on_terminal = [&](const std::vector<std::string>& extra) {
        for (const char* name : {"a.txt", "b.txt", "d.txt", "e.txt"}) write_file(dir / name, kBook);
        for (const std::string& name : entries(dir.path()))
            if (is_work_file_name(name)) fs::remove(dir / name);
        const std::optional<PseudoTerminal> terminal = open_pseudo_terminal();
        if (!terminal) return std::string();
        const int master = terminal->master, slave = terminal->slave;
        RunOptions options = slow;
        options.stderr_fd = slave;
        options.environment.push_back("LC_ALL=C");
        std::vector<std::string> all = extra;
        all.insert(all.end(), args.begin(), args.end());
        Child child = spawn_bookconv(all, options);
        ::close(slave);
        std::string shown = drain_terminal(master);
        ::close(master);
        EXPECT_EQ(wait_program(child).status, 2);
        return shown;
    };
    const std::string with_progress = on_terminal({});
    if (with_progress.empty()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string without = on_terminal({"--progress=never"});
    EXPECT_NE(with_progress.find(" of 5 books, 1 failed, 0 MB read, 0:01"), std::string::npos)
        << with_progress;
    EXPECT_NE(with_progress.find("\rbookconv: "), std::string::npos);
    EXPECT_EQ(without.find("of 5 books"), std::string::npos);
    EXPECT_EQ(rendered(with_progress), rendered(without));
    EXPECT_NE(without.find("bookconv: c.txt: failed, work file kept: test0.txt"),
              std::string::npos);

    // The one-book form says nothing when it succeeds: nothing stays of its
    // progress, which tells how far through the book it is.
    {
        write_file(dir / "a.txt", kBook);
        const std::optional<PseudoTerminal> terminal = open_pseudo_terminal();
        ASSERT_TRUE(terminal);
        const int master = terminal->master, slave = terminal->slave;
        RunOptions options = with_slow_disk(here, 1300);
        options.stderr_fd = slave;
        Child child = spawn_bookconv({"a.txt"}, options);
        ::close(slave);
        const std::string shown = drain_terminal(master);
        ::close(master);
        EXPECT_EQ(wait_program(child).status, 0);
        EXPECT_NE(shown.find(" MB read (100%), 0:01"), std::string::npos) << shown;
        EXPECT_EQ(rendered(shown), std::vector<std::string>{""}) << shown;
    }

    const auto piped = [&](const std::vector<std::string>& extra) {
        for (const char* name : {"a.txt", "b.txt", "d.txt", "e.txt"}) write_file(dir / name, kBook);
        std::vector<std::string> all = extra;
        all.insert(all.end(), args.begin(), args.end());
        return bookconv(all, slow).err;
    };
    EXPECT_EQ(piped({}).find('\r' + std::string("bookconv: ")), std::string::npos);
    EXPECT_NE(piped({"--progress=always"}).find(" of 5 books, "), std::string::npos);
    EXPECT_EQ(piped({"--progress=always", "-q"}).find(" of 5 books"), std::string::npos);
}

// Every line for people is in one encoding, the names in it too: in a
// Shift_JIS line a UTF-8 name is given in code page 932 (where all of its
// characters have a code there, else as its bytes), in a UTF-8 line a
// Shift_JIS name is decoded. -l keeps the file system's bytes, for xargs.
// BOOKCONV_MESSAGE_ENCODING sets the default; the option wins over it.
TEST_F(Batch, EveryLineForPeopleIsInOneEncoding) {
    const std::string hyou = "\x95\x5c.txt";  // 表.txt, named in Shift_JIS
    const std::vector<std::string> books = {"第一章/駅.txt", "é.txt", hyou};
    fs::create_directories(dir / "第一章");
    for (const std::string& name : books) write_file(dir / name, "<T A=1>");
    // The names as each line gives them.
    const std::vector<std::string> in_sjis = {sj("第一章/駅.txt"), "é.txt", hyou};
    const std::vector<std::string> in_utf8 = {"第一章/駅.txt", "é.txt", "表.txt"};
    const auto log = [&](const std::vector<std::string>& names, bool utf8) {
        const auto text = [&](const char* readable) {
            return utf8 ? std::string(readable) : sj(readable);
        };
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string kept = "work file kept: test" + std::to_string(i) + ".txt";
            expected += "bookconv: " + names[i] + ":1: " + text("ブックの記述が不正") +
                        " (value without an opening quote); " + kept + "\r\n";
            expected += "bookconv: " + names[i] + ": failed, " + kept + "\r\n";
        }
        for (const std::string& name : names) expected += "failed: " + name + "\r\n";
        return expected + "3 books: 0 converted, 0 unchanged, 3 failed\r\n";
    };
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{}, {}, log(in_sjis, false)},
        {{"BOOKCONV_MESSAGE_ENCODING=utf-8"}, {}, log(in_utf8, true)},
        {{"BOOKCONV_MESSAGE_ENCODING=utf-8"}, {"--message-encoding=sjis"}, log(in_sjis, false)},
        {{"BOOKCONV_MESSAGE_ENCODING=sjis"}, {"--message-encoding=utf-8"}, log(in_utf8, true)},
        {{"BOOKCONV_MESSAGE_ENCODING="}, {}, log(in_sjis, false)},
    };
    for (const auto& c : cases) {
        RunOptions options = here;
        options.environment = c.environment;
        std::vector<std::string> args = c.options;
        args.push_back("-v");
        args.insert(args.end(), books.begin(), books.end());
        const RunResult run = bookconv(args, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.expected) << (c.environment.empty() ? "" : c.environment[0]);
        for (const std::string& name : entries(dir.path()))
            if (is_work_file_name(name)) fs::remove(dir / name);
    }
    // For tools, the file system's bytes.
    for (const std::string& name : books) write_file(dir / name, small_book());
    RunOptions utf8 = here;
    utf8.environment = {"BOOKCONV_MESSAGE_ENCODING=utf-8"};
    std::vector<std::string> args = {"--check", "-l"};
    args.insert(args.end(), books.begin(), books.end());
    EXPECT_EQ(bookconv(args, utf8).out, "第一章/駅.txt\né.txt\n" + hyou + "\n");
    // A setting that names no encoding is a mistake, said as one.
    RunOptions misspelt = here;
    misspelt.environment = {"BOOKCONV_MESSAGE_ENCODING=latin1"};
    const RunResult wrong = bookconv({"--check", hyou}, misspelt);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, message("引数が不正") +
                             "bookconv: BOOKCONV_MESSAGE_ENCODING takes auto, sjis or utf-8, not "
                             "'latin1'\r\nTry 'bookconv --help'.\r\n");
}

// The bytes of a book or of a file name never drive the terminal: on one, or
// coloured for one, they are shown in caret notation in messages, -v lines,
// the trace and the diff; through a pipe every byte is as it is.
TEST_F(Batch, TheTerminalIsNotTheBooks) {
    const std::string name = "e\x1b]0;pwned\x07.txt";
    const std::string shown_name = "e^[]0;pwned^G.txt";
    write_file(dir / name, "<T A=1>");
    write_file(dir / "trace.txt", "<ACT SRC=\"a\x1b[2J.qim\" FOLDER=\"BLIVA\">\r\n");
    write_file(dir / "diff.txt", "bell\x07 and\bback\r\nCR\ralone\r\n<P  >\r\n");

    const RunResult piped = bookconv({"-v", name}, here);
    EXPECT_NE(piped.err.find("bookconv: " + name + ": failed"), std::string::npos) << piped.err;
    const RunResult coloured = bookconv({"-v", "--color=always", name}, here);
    EXPECT_EQ(coloured.err.find('\x1b'), std::string::npos) << coloured.err;
    EXPECT_NE(coloured.err.find("bookconv: " + shown_name + ":1: "), std::string::npos);
    EXPECT_NE(coloured.err.find("bookconv: " + shown_name + ": failed"), std::string::npos);
    EXPECT_NE(coloured.err.find("failed: " + shown_name + "\r\n"), std::string::npos);
    fs::remove(dir / "test0.txt");
    fs::remove(dir / "test1.txt");

    // A lone CR is the book's (and the conversion drops it); the CR of a CR
    // LF ends the line.
    EXPECT_EQ(bookconv({"--diff", "--color=always", "diff.txt"}, here).out,
              "\x1b[1m--- diff.txt\x1b[m\n\x1b[1m+++ diff.txt (converted)\x1b[m\n"
              "\x1b[36m@@ -1,3 +1,3 @@\x1b[m\n bell^G and^Hback\r\n"
              "\x1b[31m-CR^Malone\r\x1b[m\n\x1b[31m-<P  >\r\x1b[m\n"
              "\x1b[32m+CRalone\r\x1b[m\n\x1b[32m+<P>\r\x1b[m\n");
    EXPECT_EQ(bookconv({"--diff", "diff.txt"}, here).out,
              "--- diff.txt\n+++ diff.txt (converted)\n@@ -1,3 +1,3 @@\n bell\x07 and\bback\r\n"
              "-CR\ralone\r\n-<P  >\r\n+CRalone\r\n+<P>\r\n");

    EXPECT_EQ(bookconv({"--color=always", "trace.txt"}, here).out, "eletmp : A^[[2J.QIM\r\n");
    write_file(dir / "trace.txt", "<ACT SRC=\"a\x1b[2J.qim\" FOLDER=\"BLIVA\">\r\n");
    EXPECT_EQ(bookconv({"trace.txt"}, here).out, "eletmp : A\x1b[2J.QIM\r\n");

    // On a terminal, without being asked.
    const std::optional<PseudoTerminal> terminal = open_pseudo_terminal();
    if (!terminal) GTEST_SKIP() << "no pseudo-terminals here (/dev/pts): " << std::strerror(errno);
    const int master = terminal->master, slave = terminal->slave;
    RunOptions on_terminal = here;
    on_terminal.stderr_fd = slave;
    on_terminal.environment = {"LC_ALL=C.UTF-8"};
    Child child = spawn_bookconv({"-q", name, "trace.txt"}, on_terminal);
    ::close(slave);
    EXPECT_EQ(wait_program(child).status, 2);
    const std::string shown = drain_terminal(master);
    ::close(master);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_NE(shown.find("bookconv: " + shown_name + ":1: ブックの記述が不正"), std::string::npos)
        << shown;
}

}  // namespace
}  // namespace bookconv::testing
