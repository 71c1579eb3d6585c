// Books of a megabyte and more through the built program. The reader refills every
// 256 KiB; the writer hands the converted text on in drains of 256 KiB, or
// in long runs of their own; the check that leaves an unchanged book alone
// compares them with the book 64 KiB at a time, and writes nothing until the
// first byte that differs. A difference, or a line a report names, anywhere
// in those pieces must come out as it does in memory. From 4 MiB on a book
// is converted in pieces on several threads, and every option that watches a
// conversion or shows what it would do must see what one go sees.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/convert_book.hpp"
#include "support/program.hpp"
#include "support/report_lines.hpp"
#include "testing/book_generator.hpp"
#include "testing/in_memory.hpp"
#include "testing/memory_stream.hpp"
#include "testing/recording_observer.hpp"
#include "testing/sjis.hpp"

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
        // A book named again is found converted by then, as the run would find it.
        std::string listed;
        std::set<std::string> named;
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (named.insert(args[i]).second) listed += args[i] + "\n";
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

// --assets names each resource that is not there on the line of its tag,
// wherever the reader's refills fall; the report's "missing" gives the same.
TEST_F(LargeBooks, MissingResourcesAreNamedOnTheirLinesPastEveryRefill) {
    // A tag that straddles the first refill, one just after it, and others
    // at or about the later ones.
    const std::size_t at[] = {1000,           256 * KiB - 1, 256 * KiB + 100,
                              512 * KiB - 10, 768 * KiB,     kBookBytes};
    PlacedMarkup placed;
    for (std::size_t i = 0; i < std::size(at); ++i) {
        placed.place(at[i], "<ACT SRC=\"qim\\r" + std::to_string(i) + ".qim\" FOLDER=\"BLIVA\">",
                     i % 2 == 0);
    }
    write_file(dir / "book.txt", placed.book());
    fs::create_directories(dir / "data" / "BLIVA_TE" / "Y77");
    write_file(dir / "data" / "BLIVA_TE" / "Y77" / "R2.Y77", "");

    const RunResult run = bookconv({"-q", "--assets=data", "--report=r.jsonl", "book.txt"}, here);
    EXPECT_EQ(run.status, 1);
    std::string expected;
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < std::size(at); ++i) {
        if (i == 2) continue;
        expected += "bookconv: book.txt:" + std::to_string(placed.line(i)) +
                    ": resource not found: BLIVA_TE\\Y77\\R" + std::to_string(i) + ".Y77\r\n";
        lines.push_back(placed.line(i));
    }
    EXPECT_EQ(run.err, expected);
    std::istringstream report(read_file(dir / "r.jsonl"));
    std::string first;
    std::getline(report, first);
    EXPECT_EQ(lines_of(json::parse(first)["missing"]), lines);
}

// What the core in memory tells of a book: every event a report hears, in order.
std::vector<std::string> events_in_memory(const std::string& book) {
    MemorySource source(book);
    StringSink converted, trace;
    RecordingObserver observer;
    convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes, &observer);
    return observer.events;
}

std::size_t count_starting(const std::vector<std::string>& events, std::string_view start) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(start); }));
}

// The FOLDER\SRC of every "resource|TAG|FOLDER|SRC" event, as --resources names them.
void add_resources(const std::vector<std::string>& events, std::set<std::string>& paths) {
    for (const std::string& event : events) {
        if (!event.starts_with("resource|")) continue;
        const std::size_t folder = event.find('|', 9) + 1;
        const std::size_t source = event.find('|', folder) + 1;
        const std::string in = event.substr(folder, source - 1 - folder);
        paths.insert((in.empty() ? "" : in + "\\") + event.substr(source));
    }
}

// What a run left: its status, its streams and every file in its folder.
struct Left {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
};

struct NamedBook {
    std::string name, bytes;
};

Left run_over(const TempDir& dir, const std::vector<NamedBook>& books,
              std::vector<std::string> args, bool one_processor) {
    for (const std::string& name : entries(dir.path())) fs::remove(dir / name);
    for (const NamedBook& book : books) {
        write_file(dir / book.name, book.bytes);
        args.push_back(book.name);
    }
    RunOptions options{dir.path()};
    options.one_processor = one_processor;
    const RunResult run = bookconv(args, options);
    Left left{run.status, run.out, run.err, {}};
    for (const std::string& name : entries(dir.path())) left.files[name] = read_file(dir / name);
    return left;
}

// Books from the size on which they are converted in pieces: one to convert
// (exactly that size), one that breaks a rule well past its first megabyte,
// and one in UTF-8 that is its own conversion. Each run over them, with each
// option that watches or previews a conversion, gives on all processors what
// it gives on one, where every book is converted in one go; and the report
// and the resource list hold what the core in memory tells of the books.
TEST_F(LargeBooks, EveryOptionThatWatchesOrPreviewsABookInPiecesSeesWhatOneGoSees) {
    cpu_set_t processors;
    if (::sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
        GTEST_SKIP() << "a book is converted in pieces only with two processors or more";
    std::string large = generate_book(kPiecesFromBytes - 4096, BookMix::REALISTIC, 7);
    large.append(kPiecesFromBytes - large.size(), 'x');
    std::string failing = generate_book(kPiecesFromBytes, BookMix::REALISTIC, 8);
    const std::size_t bad_at = failing.find("\r\n", 3 << 20) + 2;
    failing.insert(bad_at, "<T A=1>");
    const std::size_t bad_line =
        static_cast<std::size_t>(std::count(failing.begin(), failing.begin() + bad_at, '\n')) + 1;
    std::string utf8;
    while (utf8.size() < kPiecesFromBytes)
        utf8 +=
            "雨が降っていた。<BR>\r\n<ACT SRC=\"Y77\\A.Y77\" FOLDER=\"BLIVA_TE\">駅のホーム。\r\n";
    ASSERT_EQ(large.size(), kPiecesFromBytes);
    const std::string large_converted = convert_in_memory(large).book;
    ASSERT_NE(large_converted, large);
    ASSERT_TRUE(convert_in_memory(failing).failure);
    ASSERT_TRUE(convert_in_memory(utf8).book == utf8) << "the UTF-8 book is not its conversion";
    const std::vector<NamedBook> books = {
        {"large.txt", large}, {"failing.txt", failing}, {"utf8.txt", utf8}};

    const std::vector<std::string> large_events = events_in_memory(large);
    std::set<std::string> resources;
    add_resources(large_events, resources);
    add_resources(events_in_memory(utf8), resources);
    std::string resource_lines;
    for (const std::string& path : resources) resource_lines += path + "\n";
    ASSERT_GT(resources.size(), 100u);

    const std::vector<std::string> rows[] = {
        {},
        {"--report=r.jsonl", "-v", "-l"},
        {"-q", "--resources"},
        {"--check", "-l", "-v"},
        {"--check", "--report=r.jsonl", "--resources"},
        {"--diff"},
        {"-j", "3", "--report=r.jsonl", "-v"},
    };
    // The report is read in the first row that writes one; in every row, the
    // report made in pieces must be the bytes of the one made in one go.
    bool report_read = false;
    for (const std::vector<std::string>& args : rows) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE("bookconv " + shown);
        const auto with = [&](const char* option) {
            return std::find(args.begin(), args.end(), option) != args.end();
        };
        const bool previews = with("--check") || with("--diff");
        const Left one = run_over(dir, books, args, true);
        const Left pieces = run_over(dir, books, args, false);
        EXPECT_EQ(pieces.status, one.status);
        EXPECT_EQ(pieces.err, one.err);
        // Compared whole: differences of megabytes are no use to read.
        EXPECT_TRUE(pieces.out == one.out)
            << "standard output: " << pieces.out.size() << " bytes, not " << one.out.size();
        for (const auto& [name, bytes] : one.files) {
            const auto there = pieces.files.find(name);
            EXPECT_TRUE(there != pieces.files.end() && there->second == bytes)
                << name << " is not what one go leaves";
        }
        EXPECT_EQ(pieces.files.size(), one.files.size());

        // What one go gives is what the core gives.
        EXPECT_EQ(one.status, 2);
        EXPECT_NE(one.err.find("bookconv: failing.txt:" + std::to_string(bad_line) + ": " +
                               sj("ブックの記述が不正") + " (value without an opening quote)" +
                               (previews ? "\r\n" : "; work file kept: test0.txt\r\n")),
                  std::string::npos)
            << one.err;
        EXPECT_TRUE(one.files.at("large.txt") == (previews ? large : large_converted));
        EXPECT_TRUE(one.files.at("failing.txt") == failing);
        EXPECT_NE(one.err.find("bookconv: utf8.txt: looks like UTF-8"), std::string::npos);
        if (with("--resources")) {
            EXPECT_EQ(one.out, resource_lines);
        }
        if (with("--diff")) {
            EXPECT_TRUE(one.out.starts_with("--- large.txt\n+++ large.txt (converted)\n"));
            EXPECT_EQ(one.out.find("failing.txt"), std::string::npos)
                << "a diff of the failed book's conversion so far is shown";
            EXPECT_EQ(one.out.find("utf8.txt"), std::string::npos);
        }
        if (with("--report=r.jsonl") && !report_read) {
            report_read = true;
            const std::vector<json> report = parse_report(one.files.at("r.jsonl"));
            ASSERT_EQ(report.size(), 4u);
            EXPECT_EQ(report[0]["changes"].size(), count_starting(large_events, "changed|"));
            EXPECT_EQ(report[0]["resources"].size(), count_starting(large_events, "resource|"));
            EXPECT_EQ(report[1]["status"], "failed");
            EXPECT_EQ(report[1]["line"], bad_line);
            EXPECT_EQ(report[1]["work_file"], "test0.txt");
            EXPECT_TRUE(report[2].contains("encoding_warning"));
            EXPECT_EQ(report[3]["summary"]["failed"], 1);
        }
    }
}

}  // namespace
}  // namespace bookconv::testing
