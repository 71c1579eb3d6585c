// Books of a megabyte through the built program. The reader refills every
// 256 KiB; the writer hands the converted text on in drains of 256 KiB, or
// in long runs of their own; the check that leaves an unchanged book alone
// compares them with the book 64 KiB at a time, and writes nothing until the
// first byte that differs. A difference, or a line a report names, anywhere
// in those pieces must come out as it does in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "testing/in_memory.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t KiB = 1024;
constexpr std::size_t kBookBytes = 1024 * KiB;

// A book that is its own conversion: lines of letters ended by CR LF, with a
// tag at the start of each line (dense), or only every 64th line, so that
// the text also goes out in long runs that pass the writer's buffer.
std::string converted_book(bool dense) {
    std::string book;
    for (std::size_t line = 0; book.size() < kBookBytes; ++line) {
        if (dense || line % 64 == 0) book += "<W TIME=\"300\">";
        for (std::size_t i = 0; i < 90; ++i) book += static_cast<char>('a' + (line + i) % 26);
        book += "\r\n";
    }
    return book;
}

// The book with a line feed of its own at `at` or at the first letter after
// it: its conversion writes CR LF there, so that the first byte in which the
// conversion differs from the book is `at`.
std::string differing_at(const std::string& book, std::size_t& at) {
    while (at > 0 && at < book.size() && !std::islower(static_cast<unsigned char>(book[at - 1])))
        ++at;
    return book.substr(0, at) + "\n" + book.substr(at);
}

std::size_t first_difference(const std::string& a, const std::string& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class LargeBooks : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

TEST_F(LargeBooks, TheFirstDifferenceAnywhereInADrainComesOutAsInMemory) {
    // Around each 64 KiB chunk of the comparison and the writer's 256 KiB
    // drains, at the first and the last byte.
    const std::size_t offsets[] = {0,
                                   1,
                                   64 * KiB - 1,
                                   64 * KiB,
                                   64 * KiB + 1,
                                   128 * KiB,
                                   192 * KiB - 1,
                                   256 * KiB - 1,
                                   256 * KiB,
                                   256 * KiB + 1,
                                   320 * KiB + 7,
                                   512 * KiB,
                                   768 * KiB + 3,
                                   kBookBytes - 100};
    for (const bool dense : {true, false}) {
        SCOPED_TRACE(dense ? "a tag on every line" : "long runs of text");
        const std::string same = converted_book(dense);
        ASSERT_TRUE(convert_in_memory(same).book == same) << "the fixture is not converted";
        std::vector<std::string> args{"-q"};
        std::vector<std::string> expected;
        for (std::size_t i = 0; i <= std::size(offsets); ++i) {
            std::size_t at = i < std::size(offsets) ? offsets[i] : same.size();
            const std::string book = differing_at(same, at);
            expected.push_back(convert_in_memory(book).book);
            ASSERT_EQ(first_difference(book, expected.back()), at);
            const std::string name = "at" + std::to_string(at) + ".txt";
            write_file(dir / name, book);
            args.push_back(name);
        }
        write_file(dir / "same.txt", same);
        args.push_back("same.txt");
        const struct stat before = status_of(dir / "same.txt");

        // A check finds every difference, and changes nothing.
        std::vector<std::string> check{"--check", "-l"};
        check.insert(check.end(), args.begin() + 1, args.end());
        const RunResult checked = bookconv(check, here);
        EXPECT_EQ(checked.status, 1) << checked.err;
        std::string listed;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) listed += args[i] + "\n";
        EXPECT_EQ(checked.out, listed);

        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, 0) << run.err;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string now = read_file(dir / args[i + 1]);
            EXPECT_TRUE(now == expected[i])
                << args[i + 1] << ": " << now.size() << " bytes, not the " << expected[i].size()
                << " of its conversion; first difference at " << first_difference(now, expected[i]);
        }
        const struct stat after = status_of(dir / "same.txt");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_TRUE(read_file(dir / "same.txt") == same);
        for (const std::string& name : entries(dir.path())) {
            EXPECT_FALSE(is_work_file_name(name)) << name;
            fs::remove(dir / name);
        }
    }
}

// Markup placed at chosen bytes of a book, and the lines a report must give
// for it, counted here from the bytes themselves.
class PlacedMarkup {
  public:
    // `markup` begins exactly at byte `at`; the filler before it ends with a
    // line feed there or not.
    void place(std::size_t at, const std::string& markup, bool line_feed_before) {
        std::size_t line = 0;
        while (book_.size() < at) {
            const std::size_t left = at - book_.size();
            // Lines of 60 to 99 bytes, ended by LF or CR LF in turn.
            const std::size_t length = std::min<std::size_t>(left, 60 + line % 40);
            const bool ends_here = book_.size() + length == at;
            const bool line_feed = !ends_here || line_feed_before;
            const bool carriage_return = line_feed && line % 2 == 0 && length >= 2;
            book_ += std::string(length - (line_feed ? 1 : 0) - (carriage_return ? 1 : 0),
                                 static_cast<char>('a' + line % 26));
            if (carriage_return) book_ += '\r';
            if (line_feed) book_ += '\n';
            ++line;
        }
        ASSERT_EQ(book_.size(), at);
        if (!book_.empty()) {
            ASSERT_EQ(book_.back() == '\n', line_feed_before);
        }
        lines_.push_back(static_cast<std::size_t>(std::count(book_.begin(), book_.end(), '\n')) +
                         1);
        book_ += markup;
    }
    const std::string& book() const { return book_; }
    std::size_t line(std::size_t item) const { return lines_[item]; }

  private:
    std::string book_;
    std::vector<std::size_t> lines_;
};

std::vector<std::size_t> lines_of(const json& items) {
    std::vector<std::size_t> lines;
    for (const json& item : items) lines.push_back(item["line"]);
    return lines;
}

TEST_F(LargeBooks, AReportGivesTheLinesOfMarkupPastEveryRefill) {
    const std::string act = "<ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\">";  // 2 changes, 1 resource
    const std::string bgm = "<BGM SRC=\"05.cda\">";                       // 2 changes, 1 resource
    const std::string unknown = "<Foo>";
    const std::string hidden = "<<hidden\r\nacross\nlines>>";
    // Markup right at the reader's refills (256 KiB, 512 KiB, 768 KiB), a
    // line feed just before or not, and a hidden block across a refill.
    struct Item {
        std::size_t at;
        const std::string& markup;
        bool line_feed_before;
    } const items[] = {
        {1000, act, true},
        {256 * KiB - 1, unknown, true},
        {256 * KiB + 4, act, false},
        {300 * KiB, bgm, false},
        {512 * KiB - 10, hidden, true},
        {512 * KiB + 20, unknown, false},
        {768 * KiB, act, true},
        {768 * KiB + act.size(), bgm, false},
        {kBookBytes, unknown, true},
    };
    PlacedMarkup placed;
    for (const Item& item : items) placed.place(item.at, item.markup, item.line_feed_before);
    const std::size_t open_at = kBookBytes + 300;
    placed.place(open_at, "<P A=\"left\nopen", false);
    write_file(dir / "book.txt", placed.book());

    const RunResult run = bookconv({"-q", "--report=report.jsonl", "book.txt"}, here);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream report(read_file(dir / "report.jsonl"));
    std::string first;
    std::getline(report, first);
    const json book = json::parse(first);

    std::vector<std::size_t> changes, resources, dropped;
    for (std::size_t i = 0; i < std::size(items); ++i) {
        const std::size_t line = placed.line(i);
        if (&items[i].markup == &act || &items[i].markup == &bgm) {
            changes.insert(changes.end(), 2, line);
            resources.push_back(line);
        } else {
            dropped.push_back(line);
        }
    }
    dropped.push_back(placed.line(std::size(items)));
    EXPECT_EQ(lines_of(book["changes"]), changes);
    EXPECT_EQ(lines_of(book["resources"]), resources);
    EXPECT_EQ(lines_of(book["dropped"]), dropped);
    ASSERT_EQ(book["dropped"].size(), dropped.size());
    EXPECT_EQ(book["dropped"][1]["what"], "hidden block");
    EXPECT_EQ(book["dropped"][1]["bytes"], hidden.size());
    EXPECT_EQ(book["dropped"].back()["what"], "tag left open");
}

}  // namespace
}  // namespace bookconv::testing
