// Failures that say where and why: the line of the book and the rule it
// broke, the system's own reason, the work file kept; in a batch, in the
// report, and in the one-book form on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

std::string attributes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " A" + std::to_string(i) + "=\"1\"";
    return text;
}

// Each rule a book can break, as markup that breaks it, and where in that
// markup the scanner finds it broken (after `lines_before` line feeds of it).
struct Rule {
    const char* reason;
    std::string markup;
    int lines_before;
};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> all = {
        {"value without an opening quote", "<T A=\n1>", 1},
        // A line feed ends the name: the name's line is that of the line feed.
        {"tag name longer than 49 bytes", "<" + std::string(50, 'N') + "\n>", 0},
        {"attribute name longer than 49 bytes", "<T\n" + std::string(50, 'a') + "=\"1\">", 1},
        {"value longer than 199 bytes",
         "<T A=\"" + std::string(150, 'v') + "\n" + std::string(50, 'v') + "\">", 1},
        {"an 11th attribute", "<T" + attributes(10) + "\nB=\"1\">", 1},
        {"a BGM tag that would need an 11th attribute", "<BGM SRC=\"05.cda\"" + attributes(9) + ">",
         0},
    };
    return all;
}

// Where the markup stands in its book: at its start, on a line past the
// reader's first 256 KiB, or on a last line without a line feed.
struct Place {
    const char* name;
    int lines_before;  // whole lines of text before the line of the markup
    bool final_line_feed;
};
constexpr Place kPlaces[] = {{"first", 0, true}, {"deep", 12000, true}, {"last", 40, false}};

struct FailingBook {
    std::string name, bytes, reason;
    std::size_t line;
};

std::vector<FailingBook> failing_books() {
    std::vector<FailingBook> books;
    for (std::size_t r = 0; r < rules().size(); ++r) {
        for (const Place& place : kPlaces) {
            std::string bytes;
            for (int i = 0; i < place.lines_before; ++i)
                bytes += sj("これは本文の行です。<BR>") + std::to_string(i) + "\r\n";
            bytes += sj("前置き") + rules()[r].markup;
            if (place.final_line_feed) bytes += sj("後の文\r\n最後の行\r\n");
            books.push_back(
                {"rule" + std::to_string(r) + "-" + place.name + ".txt", bytes, rules()[r].reason,
                 static_cast<std::size_t>(place.lines_before + rules()[r].lines_before + 1)});
        }
    }
    return books;
}

// The conversion of what comes before the markup: the work file's text.
std::string converted_before(const FailingBook& book) {
    const std::string before = book.bytes.substr(0, book.bytes.find(sj("前置き")));
    return convert_in_memory(before).book + sj("前置き");
}

class Diagnostics : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

TEST_F(Diagnostics, AFailingBookSaysItsLineItsRuleAndItsWorkFileInABatchAndTheReport) {
    const std::vector<FailingBook> books = failing_books();
    std::vector<std::string> args{"--report=r.jsonl"};
    for (const FailingBook& book : books) {
        write_file(dir / book.name, book.bytes);
        args.push_back(book.name);
    }
    const RunResult run = bookconv(args, here);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2 * books.size() + 1);
    const std::vector<std::string> report = lines_of(read_file(dir / "r.jsonl"));
    ASSERT_EQ(report.size(), books.size() + 1);
    for (std::size_t i = 0; i < books.size(); ++i) {
        const FailingBook& book = books[i];
        const std::string work_file = "test" + std::to_string(i) + ".txt";
        EXPECT_EQ(lines[i], "bookconv: " + book.name + ":" + std::to_string(book.line) + ": " +
                                sj("ブックの記述が不正") + " (" + book.reason +
                                "); work file kept: " + work_file);
        EXPECT_EQ(lines[books.size() + i], "failed: " + book.name);
        const nlohmann::json line = nlohmann::json::parse(report[i]);
        EXPECT_EQ(line["line"], book.line) << book.name;
        EXPECT_EQ(line["reason"], book.reason) << book.name;
        EXPECT_EQ(line["work_file"], work_file) << book.name;
        EXPECT_TRUE(read_file(dir / work_file) == converted_before(book)) << book.name;
        EXPECT_EQ(read_file(dir / book.name), book.bytes);
    }
}

// The one-book form prints its bare message as it always did; a person at a
// terminal also gets the line, the rule and the work file.
TEST_F(Diagnostics, TheOneBookFormGivesTheDetailOnATerminalOnly) {
    for (const FailingBook& book : failing_books()) {
        write_file(dir / book.name, book.bytes);
        const std::optional<PseudoTerminal> terminal = open_pseudo_terminal();
        if (!terminal) GTEST_SKIP() << "no pseudo-terminals here";
        const int master = terminal->master, slave = terminal->slave;
        RunOptions on_terminal = here;
        on_terminal.stderr_fd = slave;
        on_terminal.environment = {"LC_ALL=C"};
        Child child = spawn_bookconv({book.name}, on_terminal);
        ::close(slave);
        const RunResult run = wait_program(child);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(drain_terminal(master), message("ブックの記述が不正") + "bookconv: " + book.name +
                                              ":" + std::to_string(book.line) + ": " + book.reason +
                                              "; work file kept: test0.txt\r\n");
        ::close(master);
        // Through a pipe, the one line scripts read.
        fs::remove(dir / "test0.txt");
        EXPECT_EQ(bookconv({book.name}, here).err, message("ブックの記述が不正"));
        fs::remove(dir / "test0.txt");
    }
}

// What the system says of a book it could not reach, or of a work file it
// could not make or write, is part of the message.
TEST_F(Diagnostics, SystemFailuresGiveTheSystemsReason) {
    write_file(dir / "book.txt", small_book());
    write_file(dir / "secret.txt", small_book());
    fs::permissions(dir / "secret.txt", static_cast<fs::perms>(0600));
    fs::create_directories(dir / "closed");
    write_file(dir / "closed" / "inside.txt", small_book());
    fs::permissions(dir / "closed", static_cast<fs::perms>(0700));
    fs::create_directories(dir / "folder");
    const fs::path readonly = make_directory(dir / "readonly", 0555);
    const std::string book_path = (dir / "book.txt").string();
    RunOptions nobody = here;
    nobody.unprivileged = true;
    RunOptions no_descriptors = here;
    no_descriptors.open_files_limit = 4;
    RunOptions in_readonly{readonly};
    in_readonly.unprivileged = true;
    RunOptions tiny_files = here;
    tiny_files.file_size_limit = 10;
    const struct {
        RunOptions options;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {here,
         {"-q", "missing.txt"},
         "bookconv: missing.txt: " + sj("ファイルが開けない1") + " (No such file or directory)"},
        {here,
         {"-q", "folder"},
         "bookconv: folder: " + sj("ファイルが開けない1") +
             " (a folder; -r converts the books in it)"},
        {nobody,
         {"-q", "secret.txt"},
         "bookconv: secret.txt: " + sj("ファイルが開けない1") + " (Permission denied)"},
        {nobody,
         {"-q", "closed/inside.txt"},
         "bookconv: closed/inside.txt: " + sj("ファイルが開けない1") + " (Permission denied)"},
        // One descriptor beside the standard three: the book takes it.
        {no_descriptors,
         {"-q", "book.txt"},
         "bookconv: book.txt: " + sj("ファイルが開けない2") + " (Too many open files)"},
        {in_readonly,
         {"-q", book_path},
         "bookconv: " + book_path + ": " + sj("ファイルが開けない2") + " (Permission denied)"},
        {tiny_files,
         {"-q", "book.txt"},
         "bookconv: book.txt: " + sj("ファイルに書き込めない") +
             " (File too large); work file kept: test0.txt"},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime needs descriptors of its own.
        if (c.options.open_files_limit) continue;
#endif
        const RunResult run = bookconv(c.args, c.options);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_EQ(lines_of(run.err), std::vector<std::string>{c.line}) << c.args.back();
        EXPECT_EQ(read_file(dir / "book.txt"), small_book());
    }
}

}  // namespace
}  // namespace bookconv::testing
