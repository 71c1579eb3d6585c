// The built program in pipelines: --diff, whose output patch turns into the
// conversion; -o - and the operand -, a filter; books named in lists; the
// walk's excludes; and the warning for books that look like UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "testing/corpus.hpp"
#include "testing/generated_book.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

class Pipeline : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

// Every file below `root`, by its path below it, with its bytes.
std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.emplace_back(fs::relative(entry.path(), root).string(), read_file(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// patch, run in `folder` on the diff in `diff`, taking the names from the
// headers; its output, with a failure recorded when it refused a hunk or had
// to look for one elsewhere than its header says.
void apply_patch(const fs::path& folder, const fs::path& diff) {
    const RunResult run = run_program("/usr/bin/patch",
                                      {"-p0", "--fuzz=0", "--no-backup-if-mismatch", "--quiet",
                                       "--batch", "--input=" + diff.string()},
                                      {.cwd = folder});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "") << "patch said something: offset, fuzz or worse";
}

// A tree of books, checked with --diff; patch applied to a copy gives what
// converting another copy in place gives, book for book (a book that fails
// shows no diff and is left as it was in both), and the checked tree is left
// exactly as it was. The corpus, generated books, and books made by hand for
// the ends of a book: no final line feed, a change only at the last byte, a
// line that only gains its CR, an end of file mark.
TEST_F(Pipeline, PatchAppliedToTheDiffGivesTheConversion) {
    const fs::path checked = dir / "checked", patched = dir / "patched",
                   converted = dir / "converted";
    fs::create_directories(checked / "corpus");
    fs::create_directories(checked / "made by hand");
    const std::vector<fs::path> corpus = corpus_books(BOOKCONV_CORPUS_DIRS);
    ASSERT_FALSE(corpus.empty());
    for (std::size_t i = 0; i < corpus.size(); ++i)
        fs::copy_file(corpus[i], checked / "corpus" / ("book" + std::to_string(i) + ".txt"));
    for (std::uint64_t seed = 1; seed <= 60; ++seed)
        write_file(checked / ("generated" + std::to_string(seed) + ".txt"), generated_book(seed));
    const std::string lines = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n";
    const struct {
        const char* name;
        std::string book;
    } made[] = {
        {"no final line feed.txt", lines + "<BGM SRC=\"05.cda\">last"},
        {"last byte.txt", lines + lines + "tail\r"},  // a lone CR is dropped
        {"open tag at the end.txt", lines + "tail<BR"},
        {"last line feed.txt", lines + "tail\n"},
        {"only a CR.txt", lines + "gains its CR\n" + lines},
        {"lone line feeds.txt", "a\nb\nc\nd\ne\nf\ng\nh\n"},
        {"end mark.txt", lines + "\x1a" + "after the mark\r\n"},
        {"unchanged.txt", lines},
        {"empty.txt", ""},
        // Names as Linux stores Japanese ones (UTF-8), and as the game's own
        // tools did (Shift_JIS): the headers are the names patch must find.
        {"駅の場面.txt", lines + "<BGM SRC=\"05.cda\">"},
        {"\x95\x5c\x8e\xa6.txt", lines + "<P  >"},
    };
    for (const auto& m : made) write_file(checked / "made by hand" / m.name, m.book);
    // Past a megabyte a book is diffed as its conversion is made, not held whole.
    std::string large;
    while (large.size() < (3u << 19)) large += small_book() + lines;
    write_file(checked / "made by hand" / "large.txt", large + "end<BGM SRC=\"05.cda\">");
    fs::copy(checked, patched, fs::copy_options::recursive);
    fs::copy(checked, converted, fs::copy_options::recursive);
    const auto before = tree_of(checked);

    RunOptions in_checked{checked};
    in_checked.stdout_path = (dir / "tree.diff").string();
    write_file(dir / "tree.diff", "");
    const RunResult diff = bookconv({"--diff", "-r", "-j", "4", "."}, in_checked);
    EXPECT_TRUE(diff.status == 1 || diff.status == 2) << diff.err;
    EXPECT_EQ(tree_of(checked), before) << "--diff changed or made something";
    // Its view for reading is UTF-8 throughout, the Shift_JIS name decoded.
    const RunResult view =
        bookconv({"--diff", "--message-encoding=utf-8", "made by hand/\x95\x5c\x8e\xa6.txt",
                  "made by hand/駅の場面.txt"},
                 {checked});
    EXPECT_EQ(view.out.find("--- \"made by hand/表示.txt\"\n"), 0u) << view.out;
    EXPECT_NE(view.out.find("--- \"made by hand/駅の場面.txt\"\n"), std::string::npos);
    EXPECT_NE(view.out.find("+<BGM SRC=\"雨の森\" FOLDER=\"BLIVA_TE\">"), std::string::npos);

    // Work files kept for the books that fail go elsewhere.
    fs::create_directory(dir / "work");
    const RunResult conversion = bookconv({"-q", "-r", converted.string()}, {dir / "work"});
    EXPECT_EQ(conversion.status, diff.status) << conversion.err;
    apply_patch(patched, dir / "tree.diff");
    const auto want = tree_of(converted), got = tree_of(patched);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_TRUE(got[i].second == want[i].second) << want[i].first << " is not its conversion";
    }
    // The hand-made books are all shown, and the unchanged one is not.
    const std::string shown = read_file(dir / "tree.diff");
    EXPECT_NE(shown.find("+++ \"./made by hand/last byte.txt\" (converted)\n"), std::string::npos);
    EXPECT_EQ(shown.find("unchanged.txt"), std::string::npos);
}

TEST_F(Pipeline, TheDiffsFormColourEncodingAndStatus) {
    const char* const old_lines[] = {"<!場面\r\n", "雨<BGM SRC=\"05.cda\">\r\n", "終わり"};
    const char* const new_middle = "雨<BGM SRC=\"雨の森\" FOLDER=\"BLIVA_TE\">\r\n";
    const std::string book = sj(old_lines[0]) + sj(old_lines[1]) + sj(old_lines[2]);
    const std::string converted = sj(old_lines[0]) + sj(new_middle) + sj(old_lines[2]);
    ASSERT_EQ(convert_in_memory(book).book, converted);
    write_file(dir / "book.txt", book);
    write_file(dir / "same.txt", converted);
    // The diff with each line's text as `text` gives it, in colour or not.
    const auto diff = [&](auto text, bool colour) {
        const auto dress = [&](const char* on, const std::string& line) {
            return colour ? on + line + "\x1b[m" : line;
        };
        std::string lines = dress("\x1b[1m", "--- book.txt") + "\n" +
                            dress("\x1b[1m", "+++ book.txt (converted)") + "\n" +
                            dress("\x1b[36m", "@@ -1,3 +1,3 @@") + "\n";
        const std::string removed = text(old_lines[1]), added = text(new_middle);
        lines += " " + text(old_lines[0]);
        lines += dress("\x1b[31m", "-" + removed.substr(0, removed.size() - 1)) + "\n";
        lines += dress("\x1b[32m", "+" + added.substr(0, added.size() - 1)) + "\n";
        return lines + " " + text(old_lines[2]) + "\n\\ No newline at end of file\n";
    };
    const auto shift_jis = [](const char* text) { return sj(text); };
    const auto utf8 = [](const char* text) { return std::string(text); };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--diff", "book.txt", "same.txt"}, 1, diff(shift_jis, false)},
        {{"--diff", "-q", "--color=never", "same.txt", "book.txt"}, 1, diff(shift_jis, false)},
        {{"--diff", "--check", "same.txt"}, 0, ""},
        // Through a pipe, colour only when asked for.
        {{"--diff", "--color=always", "book.txt"}, 1, diff(shift_jis, true)},
        // UTF-8 for reading.
        {{"--diff", "--message-encoding=utf-8", "book.txt"}, 1, diff(utf8, false)},
    };
    for (const auto& c : cases) {
        const RunResult run = bookconv(c.args, here);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_EQ(run.out, c.out) << c.args[1];
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"book.txt", "same.txt"}));
    EXPECT_EQ(read_file(dir / "book.txt"), book);
}

// A book that fails shows no diff, only its message; the others still do.
TEST_F(Pipeline, AFailedBookShowsNoDiff) {
    write_file(dir / "a.txt", small_book());
    write_file(dir / "bad.txt", small_book() + "<T A=1>");
    const RunResult run = bookconv({"--diff", "bad.txt", "a.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.find("bad.txt"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("--- a.txt\n", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("bookconv: bad.txt:4: "), std::string::npos) << run.err;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "bad.txt"}));
}

// A standard stream that cannot serve the run is refused before anything is
// read or written: a closed one (the program holds a placeholder there, which
// would swallow a diff or a conversion, or give an empty book), and a file on
// standard input that standard output appends to (the conversion would feed
// itself until the disk is full). A diff that does not reach standard output
// fails the run: the diff is all it gives.
TEST_F(Pipeline, StandardStreamsThatCannotServeTheRun) {
    write_file(dir / "book.txt", small_book());
    const struct {
        std::vector<std::string> args;
        std::vector<int> closed;
        const char* problem;
    } closed_cases[] = {
        {{"-o", "-", "book.txt"}, {1}, "standard output is closed"},
        {{"--diff", "book.txt"}, {1}, "standard output is closed"},
        {{"--check", "--report=-", "book.txt"}, {1}, "standard output is closed"},
        {{"-o", "-", "-"}, {0}, "standard input is closed"},
        {{"--check", "--files-from=-"}, {0}, "standard input is closed"},
    };
    for (const auto& c : closed_cases) {
        RunOptions closed = here;
        closed.closed_fds = c.closed;
        const RunResult run = bookconv(c.args, closed);
        EXPECT_EQ(run.status, 2) << c.problem;
        EXPECT_NE(run.err.find(std::string("bookconv: ") + c.problem + "\r\n"), std::string::npos)
            << run.err;
    }
    // The trace alone may go nowhere, as it always could.
    RunOptions no_trace = here;
    no_trace.closed_fds = {1};
    write_file(dir / "copy.txt", small_book());
    EXPECT_EQ(bookconv({"copy.txt"}, no_trace).status, 0);

    // -o - - <book >>book
    const int appending = ::open((dir / "book.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    RunOptions same = here;
    same.stdin_path = (dir / "book.txt").string();
    same.stdout_fd = appending;
    const RunResult fed = bookconv({"-o", "-", "-"}, same);
    ::close(appending);
    EXPECT_EQ(fed.status, 2);
    EXPECT_NE(fed.err.find("standard output is the book on standard input"), std::string::npos)
        << fed.err;
    EXPECT_EQ(read_file(dir / "book.txt"), small_book());

    // --diff into a pipe nobody reads.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    RunOptions unread = here;
    unread.stdout_fd = ends[1];
    const RunResult lost = bookconv({"--diff", "book.txt"}, unread);
    ::close(ends[1]);
    EXPECT_EQ(lost.status, 2);
    EXPECT_NE(lost.err.find("bookconv: standard output: "), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("(Broken pipe)"), std::string::npos) << lost.err;
}

// -o - gives standard output exactly the bytes an in-place conversion gives the
// book, with nothing else there and nothing made, from a file, a pipe or a
// redirected file on standard input; --check and --diff read standard input
// too.
TEST_F(Pipeline, AFilterGivesTheConversionByteForByte) {
    // Generated books until ten convert: how many of them break a rule is the
    // generator's business, not this test's.
    constexpr std::size_t kWanted = 10;
    const std::vector<std::string> first = {small_book(), "no markup, no line feed", ""};
    std::size_t converted_books = 0;
    for (std::uint64_t n = 0; converted_books < kWanted && n < 200; ++n) {
        const std::string book = n < first.size() ? first[n] : generated_book(n, 200000);
        write_file(dir / "book.txt", book);
        write_file(dir / "copy.txt", book);
        // A generated book may break a rule: the filter that fails has its own test.
        if (bookconv({"-q", "copy.txt"}, here).status != 0) {
            for (const std::string& name : entries(dir.path())) fs::remove(dir / name);
            continue;
        }
        ++converted_books;
        const std::string converted = read_file(dir / "copy.txt");
        fs::remove(dir / "copy.txt");

        RunOptions piped = here;
        piped.stdin_pipe = book;
        RunOptions redirected = here;
        redirected.stdin_path = (dir / "book.txt").string();
        const struct {
            std::vector<std::string> args;
            const RunOptions& options;
        } filters[] = {
            {{"-o", "-", "book.txt"}, here},
            {{"-o", "-", "-"}, piped},
            {{"--output=-", "-v", "-"}, redirected},
        };
        for (const auto& f : filters) {
            const RunResult run = bookconv(f.args, f.options);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(run.out == converted)
                << f.args.back() << ": " << run.out.size() << " bytes";
            EXPECT_EQ(run.err, f.args[1] == "-v" ? "bookconv: -: converted\r\n" : "");
        }
        EXPECT_EQ(read_file(dir / "book.txt"), book);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});

        const int would_change = converted == book ? 0 : 1;
        EXPECT_EQ(bookconv({"--check", "-"}, piped).status, would_change);
        const RunResult diff = bookconv({"--diff", "-"}, piped);
        EXPECT_EQ(diff.status, would_change) << diff.err;
        // The same diff as of the book by its name, under the name `-`.
        std::string by_name = bookconv({"--diff", "book.txt"}, here).out;
        const std::string header = "--- book.txt\n+++ book.txt";
        if (!by_name.empty()) by_name.replace(0, header.size(), "--- -\n+++ -");
        EXPECT_EQ(diff.out, by_name);
    }
    EXPECT_EQ(converted_books, kWanted);
}

// A filter that fails: what was written stays written, the message is the
// batch's, status 2, no work file.
TEST_F(Pipeline, AFilterThatFailsKeepsWhatItWrote) {
    RunOptions piped = here;
    piped.stdin_pipe = sj("前<BR>後<T A=1>残り");
    const RunResult run = bookconv({"-o", "-", "-"}, piped);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, sj("前<BR>後"));
    EXPECT_EQ(run.err.rfind("bookconv: -:1: ", 0), 0u) << run.err;
    EXPECT_TRUE(entries(dir.path()).empty());
    // A pipe cannot be read again: its lines are counted as it is read, so
    // the failure names its line as it does for a file, past many reads.
    std::string long_book;
    for (int i = 0; i < 4000; ++i)
        long_book += sj("長い本の一行です。<BR>") + std::to_string(i) + "\r\n";
    long_book += "<T A=1>\r\n";
    piped.stdin_pipe = long_book;
    const RunResult deep = bookconv({"-o", "-", "-"}, piped);
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(deep.err.rfind("bookconv: -:4001: " + sj("ブックの記述が不正") +
                                 " (value without an opening quote)",
                             0),
              0u)
        << deep.err;
}

// Names from lists join the operands, in order, with -r walking the folders
// they name; a name may hold spaces, and with NUL ends a line feed too.
TEST_F(Pipeline, FileListsAddBooksToTheOperands) {
    const std::vector<std::string> names = {"plain.txt",           "with space.txt",
                                            "with\nline feed.txt", "tree/inner book.txt",
                                            "operand.txt",         "-"};
    for (const std::string& name : names) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, small_book());
    }
    write_file(dir / "lines", "plain.txt\nwith space.txt\n\n");
    write_file(dir / "nul", std::string("with\nline feed.txt\0tree\0", 24));
    // A name `-` in a list is the file of that name, never standard input
    // (which holds a book that fails here, or the list itself).
    write_file(dir / "dash", "-\n");
    write_file(dir / "dash0", std::string("-\0", 2));
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::vector<std::string> listed;
    } cases[] = {
        {{"--files-from=lines"}, std::nullopt, {"plain.txt", "with space.txt"}},
        {{"-r", "--files0-from=nul", "operand.txt"},
         std::nullopt,
         {"operand.txt", "with\nline feed.txt", "tree/inner book.txt"}},
        {{"--files0-from=-", "--files-from=lines", "-r"},
         std::string("tree\0operand.txt", 16),
         {"tree/inner book.txt", "operand.txt", "plain.txt", "with space.txt"}},
        {{"--files-from=dash"}, "x<T A=1>", {"./-"}},
        {{"--files0-from=dash0"}, "x<T A=1>", {"./-"}},
        // The last name needs no line feed after it.
        {{"--files-from=-"}, "-\nplain.txt", {"./-", "plain.txt"}},
    };
    for (const auto& c : cases) {
        RunOptions options = here;
        options.stdin_pipe = c.input;
        std::vector<std::string> args = {"--check", "-l", "-z"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = bookconv(args, options);
        EXPECT_EQ(run.status, 1) << run.err;
        std::string listed;
        for (const std::string& name : c.listed) listed += name + '\0';
        EXPECT_EQ(run.out, listed);
    }
    RunOptions failing_input = here;
    failing_input.stdin_pipe = "x<T A=1>";
    const RunResult dash = bookconv({"-q", "--files-from=dash"}, failing_input);
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(read_file(dir / "-"), small_book_converted());
    const RunResult missing = bookconv({"--files-from=absent"}, here);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, message("引数が不正") +
                               "bookconv: the list of books 'absent' cannot be read: No such "
                               "file or directory\r\nTry 'bookconv --help'.\r\n");
}

// Lists as editors save them name the same books as a plain list: CR LF line
// ends, a UTF-8 byte-order mark; a NUL-separated list may begin with the mark
// too, and keeps a CR inside a name. An empty name in a NUL-separated list is
// a broken list, refused before any book is looked at.
TEST_F(Pipeline, FileListsReadAsEditorsSaveThem) {
    for (const char* name : {"a.txt", "b c.txt", "d\r.txt"}) write_file(dir / name, small_book());
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* option;
        std::string list;
        std::string listed;  // -l -z
    } cases[] = {
        {"--files-from=list", "a.txt\r\nb c.txt\r\n", std::string("a.txt\0b c.txt\0", 14)},
        {"--files-from=list", "a.txt\r\n\r\nb c.txt", std::string("a.txt\0b c.txt\0", 14)},
        {"--files-from=list", bom + "a.txt\nb c.txt\r\n", std::string("a.txt\0b c.txt\0", 14)},
        {"--files0-from=list", bom + std::string("a.txt\0d\r.txt\0", 13),
         std::string("a.txt\0d\r.txt\0", 13)},
    };
    for (const auto& c : cases) {
        write_file(dir / "list", c.list);
        const RunResult run = bookconv({"--check", "-l", "-z", c.option}, here);
        EXPECT_EQ(run.status, 1) << c.option << ": " << run.err;
        EXPECT_EQ(run.out, c.listed) << c.option;
    }
    for (const std::string& broken :
         {std::string("a.txt\0\0b c.txt\0", 15), std::string("\0a.txt\0", 7)}) {
        write_file(dir / "list", broken);
        const RunResult run = bookconv({"--files0-from=list"}, here);
        EXPECT_EQ(run.status, 2);
        const std::string item = broken[0] == '\0' ? "1" : "2";
        EXPECT_EQ(run.err, message("引数が不正") + "bookconv: the list of books 'list': item " +
                               item + " is an empty name\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(read_file(dir / "a.txt"), small_book()) << "nothing is converted";
    }
}

// A list is never an output: the report or a conversion written over it would
// lose it, so either is refused before anything is made.
TEST_F(Pipeline, AListIsNeverAnOutput) {
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "a.txt", small_book());
    fs::create_directories(dir / "out");
    const std::string list = "src/a.txt\n";
    const struct {
        std::vector<std::string> args;
        std::string list_path;
        std::string said;
    } cases[] = {
        {{"--report=list", "--files-from=list"},
         "list",
         "the output 'list' is the list of books 'list'"},
        {{"--report=list", "--files-from=-"},
         "list",
         "the output 'list' is the list of books on standard input"},
        {{"--output-dir=out", "--files-from=out/a.txt"},
         "out/a.txt",
         "the output 'out/a.txt' is the list of books 'out/a.txt'"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.list_path, list);
        RunOptions options = here;
        if (c.args.back() == "--files-from=-") options.stdin_path = (dir / c.list_path).string();
        const RunResult run = bookconv(c.args, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  message("引数が不正") + "bookconv: " + c.said + "\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(read_file(dir / c.list_path), list) << "the list is kept";
        EXPECT_EQ(read_file(dir / "src" / "a.txt"), small_book());
    }
}

// --exclude leaves out walk entries as tar and rsync read patterns: a name at
// any depth, a path below the operand with a `/` inside, folders only with a
// trailing `/`, the operand's own folder with `./`; by characters, UTF-8 or
// Shift_JIS, whichever each name and pattern is. A folder left out is not even
// entered (one that cannot be would fail the run), and operands are never
// left out.
TEST_F(Pipeline, ExcludesLeaveOutWalkEntries) {
    const std::string hyouji = "\x95\x5c\x8e\xa6.txt";  // 表示.txt, named in Shift_JIS
    // In the order of their bytes, as the walk lists them.
    const std::vector<std::string> books = {
        "a.txt",          "drafts/b.txt", "f.txt", "part/d.txt",   "part/drafts/c.txt",
        "part/e.bak.txt", "x.txt/h.txt",  hyouji,  "おまけ/g.txt", "第一章/駅.txt",
        "第一章/駅前.txt"};
    for (const std::string& name : books) {
        fs::create_directories((dir / "tree" / name).parent_path());
        write_file(dir / "tree" / name, small_book());
    }
    const struct {
        std::vector<std::string> excludes;
        std::vector<std::string> left_out;
    } cases[] = {
        {{}, {}},
        {{"drafts"}, {"drafts/b.txt", "part/drafts/c.txt"}},  // at any depth
        {{"drafts/"}, {"drafts/b.txt", "part/drafts/c.txt"}},
        {{"./drafts"}, {"drafts/b.txt"}},
        {{"part/drafts"}, {"part/drafts/c.txt"}},
        {{"*.txt/"}, {"x.txt/h.txt"}},  // folders only
        {{"*.bak.txt", "part/d.*"}, {"part/d.txt", "part/e.bak.txt"}},
        {{"駅*"}, {"第一章/駅.txt", "第一章/駅前.txt"}},
        {{"*駅*"}, {"第一章/駅.txt", "第一章/駅前.txt"}},
        {{"第一章/駅?.txt"}, {"第一章/駅前.txt"}},
        {{"おまけ*"}, {"おまけ/g.txt"}},
        {{"表?.txt"}, {hyouji}},
        {{"[表裏]*"}, {hyouji}},
        {{"?.txt"},
         {"a.txt", "drafts/b.txt", "f.txt", "part/d.txt", "part/drafts/c.txt", "x.txt/h.txt",
          "おまけ/g.txt", "第一章/駅.txt"}},
    };
    RunOptions in_tree{dir / "tree"};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--check", "-l", "-r", "."};
        for (const std::string& glob : c.excludes) args.push_back("--exclude=" + glob);
        std::string expected;
        for (const std::string& name : books) {
            if (std::find(c.left_out.begin(), c.left_out.end(), name) == c.left_out.end())
                expected += "./" + name + "\n";
        }
        EXPECT_EQ(bookconv(args, in_tree).out, expected)
            << (c.excludes.empty() ? "" : c.excludes[0]);
    }
    // A folder left out is never opened.
    fs::permissions(dir / "tree" / "drafts", fs::perms::none);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    fs::permissions(dir / "tree", static_cast<fs::perms>(0777));
    RunOptions unprivileged = in_tree;
    unprivileged.unprivileged = true;
    EXPECT_EQ(bookconv({"--check", "-q", "-r", ".", "--exclude=drafts"}, unprivileged).status, 1);
    EXPECT_EQ(bookconv({"--check", "-q", "-r", "."}, unprivileged).status, 2);
    // An operand that matches is still a book.
    EXPECT_EQ(bookconv({"--check", "-l", "-r", "--exclude=*", "a.txt"}, in_tree).out, "a.txt\n");
}

// A pattern that cannot match as it is written, and --exclude where there is
// no walk, are argument errors: nothing is looked at.
TEST_F(Pipeline, ExcludesThatCannotWorkAreRefused) {
    write_file(dir / "a.txt", small_book());
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"-r", "--exclude=[drafts", "."}, "--exclude '[drafts': a '[' is never closed by a ']'"},
        {{"-r", "--exclude=drafts\\", "."},
         "--exclude 'drafts\\': it ends in a '\\' that escapes nothing"},
        {{"-r", "--exclude=[[:foo:]]", "."},
         "--exclude '[[:foo:]]': a '[...]' holds a class or a collating symbol that is unknown"},
        {{"--exclude=drafts", "a.txt"},
         "--exclude leaves out entries of the walk of -r; without -r there is none"},
    };
    for (const auto& c : cases) {
        const RunResult run = bookconv(c.args, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  message("引数が不正") + "bookconv: " + c.said + "\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(read_file(dir / "a.txt"), small_book());
    }
}

// A preview shows what the run would do: a book named again through the same
// folder entry (the same path spelt another way, a linked folder, a link to
// it) is found converted by then and previewed once; another entry of the
// same file (a hard link, or a link that the run replaces before its target)
// still holds the old text, and is previewed again. So patch applied to the
// whole diff gives what the run leaves. A followed link's diff names its
// target.
TEST_F(Pipeline, APreviewShowsWhatTheRunWouldDo) {
    fs::create_directory(dir / "real");
    fs::create_directory_symlink("real", dir / "linked");
    const struct {
        std::vector<std::string> books;
        std::vector<std::string> headers;  // the books whose diff is shown, in order
        bool follow = false;
    } cases[] = {
        {{"real/a.txt", "real/a.txt"}, {"real/a.txt"}},
        {{"real/a.txt", "./real/a.txt"}, {"real/a.txt"}},
        {{"real/a.txt", "./real/a.txt", "linked/a.txt"}, {"real/a.txt"}},
        {{"real/a.txt", "linked/a.txt"}, {"real/a.txt"}},
        {{"real/a.txt", "real/link.txt"}, {"real/a.txt"}},
        {{"real/link.txt", "real/a.txt"}, {"real/link.txt", "real/a.txt"}},
        {{"real/a.txt", "real/hard.txt"}, {"real/a.txt", "real/hard.txt"}},
        {{"real/link.txt", "real/a.txt"}, {"real/a.txt"}, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& book : c.books) shown += book + " ";
        SCOPED_TRACE(shown + (c.follow ? "--follow-symlinks" : ""));
        fs::remove_all(dir / "real");
        fs::create_directory(dir / "real");
        write_file(dir / "real/a.txt", small_book());
        fs::create_symlink("a.txt", dir / "real/link.txt");
        fs::create_hard_link(dir / "real/a.txt", dir / "real/hard.txt");
        std::vector<std::string> args = {"--diff"};
        if (c.follow) args.push_back("--follow-symlinks");
        args.insert(args.end(), c.books.begin(), c.books.end());
        const RunResult diff = bookconv(args, here);
        EXPECT_EQ(diff.status, 1) << diff.err;
        std::vector<std::string> headers;
        std::istringstream lines(diff.out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("--- ")) headers.push_back(line.substr(4));
        EXPECT_EQ(headers, c.headers);
        // What patch makes of the diff is what the run makes of the books
        // (patch cannot replace a link by a file, as the run does).
        args.erase(args.begin());
        if (c.books.front() == "real/link.txt" && !c.follow) continue;
        {
            write_file(dir / "diff", diff.out);
            const fs::path copy = dir / "copy";
            fs::remove_all(copy);
            fs::create_directory(copy);
            fs::copy(dir / "real", copy / "real",
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::create_directory_symlink("real", copy / "linked");
            apply_patch(copy, dir / "diff");
            ASSERT_EQ(bookconv(args, here).status, 0);
            for (const char* name : {"real/a.txt", "real/hard.txt", "real/link.txt"}) {
                EXPECT_EQ(fs::is_symlink(copy / name), fs::is_symlink(dir / name)) << name;
                EXPECT_TRUE(read_file(copy / name) == read_file(dir / name)) << name;
            }
            fs::remove(copy / "linked");
        }
    }
}

// A book saved as UTF-8 is warned about in a batch and in the report, and
// converted as before; a Shift_JIS or ASCII book is not; the one-book form
// says nothing of it.
TEST_F(Pipeline, BooksThatLookLikeUtf8AreWarnedAbout) {
    const std::string text = "<!場面>\r\n<BGM SRC=\"05.cda\">雨が降っていた。\r\n";
    const struct {
        const char* name;
        std::string book;
        const char* warning;  // "" for none
    } cases[] = {
        {"utf8.txt", text, "all its text is valid UTF-8"},
        {"bom.txt", "\xef\xbb\xbf<BGM SRC=\"05.cda\">\r\n", "it begins with a byte-order mark"},
        {"sjis.txt", sj(text), ""},
        {"ascii.txt", "<BGM SRC=\"05.cda\">rain\r\n", ""},
        // A UTF-8 lead byte cut off by the end of the book is not UTF-8.
        {"cut.txt", "caf\xc3", ""},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.book);
        const std::string converted = convert_in_memory(c.book).book;
        const std::string line = *c.warning == '\0'
                                     ? ""
                                     : std::string("bookconv: ") + c.name + ": looks like UTF-8 (" +
                                           c.warning +
                                           "), not Shift_JIS; read as Shift_JIS all the same\r\n";
        const RunResult batch = bookconv({"-q", "--report=report.jsonl", c.name}, here);
        EXPECT_EQ(batch.status, 0);
        EXPECT_EQ(batch.err, line);
        EXPECT_EQ(read_file(dir / c.name), converted);
        const std::string report = read_file(dir / "report.jsonl");
        const std::string field = std::string("\"encoding_warning\":\"looks like UTF-8 (") +
                                  c.warning + "), not Shift_JIS\"";
        EXPECT_EQ(report.find(field) != std::string::npos, *c.warning != '\0') << report;
        EXPECT_EQ(report.find("encoding_warning") != std::string::npos, *c.warning != '\0');

        write_file(dir / c.name, c.book);
        const RunResult one_book = bookconv({c.name}, here);
        EXPECT_EQ(one_book.status, 0);
        EXPECT_EQ(one_book.err, "");
        EXPECT_EQ(read_file(dir / c.name), converted);
    }
}

}  // namespace
}  // namespace bookconv::testing
