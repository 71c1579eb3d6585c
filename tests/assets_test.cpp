// --assets=DIR through the built program: every resource a converted book
// names looked up in the new edition's data folder, names on disk in any of
// the forms a porter's data folder holds them; the lines, the summary, the
// report and the exit status of what is not there; data folders that cannot
// be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/report_lines.hpp"
#include "testing/book_generator.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The data folder of a test: files (paths below it as bytes, '/' between
// folders), empty, their folders made as needed.
void make_data_folder(const fs::path& data, const std::vector<std::string>& files) {
    fs::create_directories(data);
    for (const std::string& file : files) {
        const fs::path path = data / file;
        fs::create_directories(path.parent_path());
        write_file(path, "");
    }
}

std::string not_found(const std::string& book, std::size_t line, const std::string& resource) {
    return "bookconv: " + book + ":" + std::to_string(line) + ": resource not found: " + resource +
           "\r\n";
}

class Assets : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

// One book, a tag a line, each naming one resource after its conversion; the
// data folder holds the names as porters' folders hold them: in other letter
// cases, in UTF-8 and in Shift_JIS (with a trail byte that is a backslash),
// music titles with and without an extension, through a link. Exactly what
// is not there is reported, once, on the line of the first tag naming it.
TEST_F(Assets, EveryFormOfANameIsFoundAndOnlyWhatIsNotThereIsReported) {
    make_data_folder(dir / "data", {
                                       "BLIVA_TE/Y77/Station_Night.y77",
                                       "BLIVA_TE/Y77/美咲_笑顔.Y77",
                                       "BLIVA_TE/Y77/" + sj("駅の表") + ".y77",
                                       "BLIVA_TE/Y77/髙.Y77",
                                       "BLIVA_TE/Y77/テスト.Y77",
                                       "BLIVA_TE/Y77/K_FR_PL00.Y77.bak",
                                       "BLIVA_TE/雨の森.ogg",
                                       "BLIVA_TE/Crimson gate",
                                       "BLIVA_TE/" + sj("夕凪") + ".mp3",
                                       "BLIVA_TE/music/波音.ogg",
                                       "BLIVA_TE/theme.ogg",
                                       "bliva Torvane Edition/テンプレート.vrel",
                                       "OTHER/se/Door.wav",
                                       "shared/bg.y77",
                                   });
    // A folder reached through a link, and a link back up, which must not
    // be walked for ever.
    fs::create_directory_symlink("../shared", dir / "data" / "BLIVA_TE" / "ev");
    fs::create_directory_symlink("..", dir / "data" / "BLIVA_TE" / "up");
    const struct {
        std::string tag;
        std::string missing;  // FOLDER\SRC as reported, "" when found (or none)
    } lines[] = {
        {sj("<BACKGROUND SRC=\"qim\\station_night.qim\" FOLDER=\"BLIVA\">"), ""},
        {sj("<ACT SRC=\"qim\\美咲_笑顔.qim\" FOLDER=\"BLIVA\">"), ""},
        {sj("<ACT SRC=\"Y77\\駅の表.Y77\" FOLDER=\"BLIVA_TE\">"), ""},
        // 髙 in the other of its two codes (NEC's selection of IBM's kanji).
        {"<ACT SRC=\"Y77\\\xEE\xE0.Y77\" FOLDER=\"BLIVA_TE\">", ""},
        {"<BGM SRC=\"05.cda\">", ""},
        {"<BGM SRC=\"crimson GATE\" FOLDER=\"BLIVA\">", ""},
        {"<BGM SRC=\"11.CDA\" FOLDER=\"BLIVA\">", ""},
        {sj("<INCLUDE SRC=\"BLIVA\\テンプレート.VREL\">"), ""},
        {"<SOUND SRC=\"se/door.WAV\" FOLDER=\"OTHER\">", ""},
        {"<BACKGROUND SRC=\"ev\\bg.qim\" FOLDER=\"BLIVA\">", ""},
        {"<BGM SRC=\"theme.ogg\" FOLDER=\"BLIVA_TE\">", ""},
        {"<ACT FOLDER=\"BLIVA\">", ""},
        {"<BACKGROUND SRC=\"qim\\front_pl.qim\" FOLDER=\"BLIVA\">", "BLIVA_TE\\Y77\\K_FR_PL00.Y77"},
        {"<BGM SRC=\"10.cda\">", sj("BLIVA_TE\\波音")},
        {"<BGM SRC=\"theme\" FOLDER=\"BLIVA_TE\">", "BLIVA_TE\\theme"},
        {"<SOUND SRC=\"dat\\se01.wav\" FOLDER=\"BLIVA\">", "BLIVA_TE\\WAV\\SE01.WAV"},
        {"<BGM SRC=\"10.cda\">", ""},  // named again: reported once
        // ウ is テ with the case bit of its second byte: no letter, no match.
        {sj("<ACT SRC=\"Y77\\ウスト.Y77\" FOLDER=\"BLIVA_TE\">"), sj("BLIVA_TE\\Y77\\ウスト.Y77")},
        {sj("<ACT SRC=\"qim\\美咲_泣き.qim\" FOLDER=\"BLIVA\">"),
         sj("BLIVA_TE\\Y77\\美咲_泣き.Y77")},
    };
    std::string book, expected;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        book += lines[i].tag + "\r\n";
        if (!lines[i].missing.empty()) expected += not_found("book.txt", i + 1, lines[i].missing);
    }
    write_file(dir / "book.txt", book);
    const RunResult run = bookconv({"-q", "--assets=data", "book.txt"}, here);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, expected);
    // The book is converted as without the check.
    EXPECT_EQ(read_file(dir / "book.txt"), convert_in_memory(book).book);
}

// A line in UTF-8 is UTF-8 throughout: the book's name as it is, the resource
// decoded from the book's Shift_JIS; in a Shift_JIS line a UTF-8 name is
// given in Shift_JIS.
TEST_F(Assets, TheLineIsInTheEncodingOfTheRestOfIt) {
    fs::create_directory(dir / "data");
    write_file(dir / "第一章.txt", "<BGM SRC=\"05.cda\">");
    for (const char* encoding : {"sjis", "utf-8"}) {
        SCOPED_TRACE(encoding);
        const RunResult run =
            bookconv({"--check", "-q", std::string("--message-encoding=") + encoding,
                      "--assets=data", "第一章.txt"},
                     here);
        const std::string line = "bookconv: 第一章.txt:1: resource not found: BLIVA_TE\\雨の森\r\n";
        EXPECT_EQ(run.err, encoding == std::string("sjis") ? sj(line) : line);
        EXPECT_EQ(run.status, 1);
    }
}

// A resource missing from two books is counted twice; a failed book names
// nothing; a missing resource makes the status 1, without --check too, and a
// failure 2. The report's object of each checked book has "missing".
TEST_F(Assets, TheSummaryTheStatusAndTheReport) {
    make_data_folder(dir / "data", {"BLIVA_TE/Y77/A.Y77", "BLIVA_TE/雨の森.ogg"});
    const std::string present = "<ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\"><BGM SRC=\"05.cda\">\r\n";
    const std::string a = present + "<ACT SRC=\"qim\\b.qim\" FOLDER=\"BLIVA\">";
    const std::string b =
        "<BGM SRC=\"06.cda\">\r\n\r\n<ACT SRC=\"qim\\b.qim\" FOLDER=\"BLIVA\">"
        "<ACT SRC=\"qim\\\x80z.qim\" FOLDER=\"BLIVA\">";
    // A book that fails after naming what is not there.
    const std::string broken = present + "<ACT SRC=\"qim\\c.qim\" FOLDER=\"BLIVA\">ok<T A=1>";
    const struct {
        std::vector<std::string> books;
        int status;
        std::string err;
    } runs[] = {
        {{"present.txt"}, 0, "1 book: 1 converted, 0 unchanged, 0 failed, 0 resources missing\r\n"},
        {{"a.txt", "b.txt"},
         1,
         not_found("a.txt", 2, "BLIVA_TE\\Y77\\B.Y77") +
             not_found("b.txt", 1, sj("BLIVA_TE\\鏡の部屋")) +
             not_found("b.txt", 3, "BLIVA_TE\\Y77\\B.Y77") +
             not_found("b.txt", 3, "BLIVA_TE\\Y77\\\x80Z.Y77") +
             "2 books: 2 converted, 0 unchanged, 0 failed, 4 resources missing\r\n"},
        {{"a.txt", "broken.txt"},
         2,
         not_found("a.txt", 2, "BLIVA_TE\\Y77\\B.Y77") +
             "bookconv: broken.txt:2: " + sj("ブックの記述が不正") +
             " (value without an opening quote); work file kept: test0.txt\r\n"
             "failed: broken.txt\r\n"
             "2 books: 1 converted, 0 unchanged, 1 failed, 1 resource missing\r\n"},
    };
    for (const auto& run_case : runs) {
        SCOPED_TRACE(run_case.books.front());
        for (const std::string& name : entries(dir.path()))
            if (name != "data") fs::remove(dir / name);
        write_file(dir / "present.txt", present);
        write_file(dir / "a.txt", a);
        write_file(dir / "b.txt", b);
        write_file(dir / "broken.txt", broken);
        std::vector<std::string> args = {"--assets=data", "--report=r.jsonl"};
        args.insert(args.end(), run_case.books.begin(), run_case.books.end());
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, run_case.status);
        EXPECT_EQ(run.err, run_case.err);
        // The books are converted as without the check.
        if (run_case.books.front() == "a.txt") {
            EXPECT_EQ(read_file(dir / "a.txt"), convert_in_memory(a).book);
        }
    }
    // The last run's report: the missing resources of the converted book;
    // none said of the one that failed.
    const std::vector<json> report = parse_report(read_file(dir / "r.jsonl"));
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0]["missing"],
              json::parse(R"([{"line":2,"resource":"BLIVA_TE\\Y77\\B.Y77"}])"));
    EXPECT_FALSE(report[1].contains("missing"));
    // A byte that is no character of the code page comes in hex too.
    write_file(dir / "b.txt", b);
    const RunResult run = bookconv({"-q", "--check", "--assets=data", "--report=-", "b.txt"}, here);
    const std::vector<json> checked = parse_report(run.out);
    ASSERT_EQ(checked.size(), 2u);
    ASSERT_EQ(checked[0]["missing"].size(), 3u);
    EXPECT_EQ(checked[0]["missing"][0],
              json::parse(R"({"line":1,"resource":"BLIVA_TE\\鏡の部屋"})"));
    EXPECT_EQ(checked[0]["missing"][1],
              json::parse(R"({"line":3,"resource":"BLIVA_TE\\Y77\\B.Y77"})"));
    EXPECT_EQ(checked[0]["missing"][2]["resource_hex"], "424c4956415f54455c5937375c805a2e593737");
    // Without --assets no book has the field.
    const RunResult plain = bookconv({"-q", "--check", "--report=-", "b.txt"}, here);
    EXPECT_FALSE(parse_report(plain.out)[0].contains("missing"));
}

// However the books are named and whatever the run does with them, the
// resources checked are those of their conversion: a book converted already
// is unchanged, and only what is missing makes the status 1.
TEST_F(Assets, EveryWayOfNamingAndConvertingBooksChecksTheSame) {
    fs::create_directory(dir / "data");
    fs::create_directory(dir / "tree");
    const std::string book =
        convert_in_memory("<BR>\r\n<ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\">\r\n").book;
    write_file(dir / "list.txt", "tree/a.txt\n");
    const std::string line = not_found("tree/a.txt", 2, "BLIVA_TE\\Y77\\A.Y77");
    const std::vector<std::string> rows[] = {
        {"tree/a.txt"},
        {"-r", "tree"},
        {"--files-from=list.txt"},
        {"-o", "out.txt", "tree/a.txt"},
        {"--output-dir=out", "tree/a.txt"},
        {"--check", "tree/a.txt"},
        {"--diff", "tree/a.txt"},
        {"-j", "4", "-l", "-r", "tree"},
    };
    for (std::vector<std::string> args : rows) {
        SCOPED_TRACE(args.front());
        write_file(dir / "tree" / "a.txt", book);
        args.insert(args.begin(), {"-q", "--assets=data"});
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, line);
        EXPECT_EQ(run.out, "");
    }
}

// -j gives the same lines in the same order, and the same report, as -j 1.
TEST_F(Assets, AnyNumberOfJobsGivesTheLinesAndTheReportOfOne) {
    std::vector<std::string> files;
    for (int n = 10; n < 90; n += 2)
        files.push_back("BLIVA_TE/Y77/CHARA_" + std::to_string(n) + ".Y77");
    files.push_back("BLIVA_TE/雨の森.ogg");
    make_data_folder(dir / "data", files);
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const fs::path chapter = dir / "tree" / ("ch" + std::to_string(seed % 4));
        fs::create_directories(chapter);
        write_file(chapter / ("b" + std::to_string(seed) + ".txt"),
                   generate_book(4000 + 500 * seed, BookMix::REALISTIC, seed));
    }
    std::string first_err, first_report;
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        const RunResult run = bookconv({"--check", "-j", jobs, "--assets=data",
                                        "--report=r" + std::string(jobs), "-r", "tree"},
                                       here);
        EXPECT_EQ(run.status, 1);
        if (first_err.empty()) {
            first_err = run.err;
            first_report = read_file(dir / "r1");
            continue;
        }
        EXPECT_EQ(run.err, first_err);
        EXPECT_EQ(read_file(dir / "r8"), first_report);
    }
    // Enough is missing, in enough books, for an order to show.
    EXPECT_GT(std::count(first_err.begin(), first_err.end(), '\n'), 100);
    EXPECT_NE(first_err.find(": resource not found: BLIVA_TE\\WAV\\SE"), std::string::npos);
    EXPECT_NE(first_err.find(": resource not found: BLIVA_TE\\Y77\\CHARA_11.Y77"),
              std::string::npos);
    EXPECT_EQ(first_err.find(": resource not found: BLIVA_TE\\Y77\\CHARA_10.Y77"),
              std::string::npos);
}

// A data folder wide (more folders side by side than wait to be listed) and
// deep is read whole: with its folders listed on several threads; on one,
// which walks on alone below the folder it lists once enough folders wait;
// on the run's own thread when no thread can be started; and with that one
// listing thread, few descriptors to spare (a folder on the way down holds
// one, as do those waiting).
TEST_F(Assets, AWideAndDeepDataFolderIsReadWhole) {
    std::vector<std::string> files;
    std::string book, deep = "BLIVA_TE";
    for (int i = 0; i < 300; ++i) {
        const std::string folder = "W" + std::to_string(i);
        files.push_back("BLIVA_TE/" + folder + "/a.y77");
        book += "<ACT SRC=\"" + folder + "\\A.Y77\" FOLDER=\"BLIVA_TE\">\r\n";
    }
    std::string source;
    for (int depth = 0; depth < 60; ++depth) {
        deep += "/D";
        source += "D\\";
        files.push_back(deep + "/a.y77");
        book += "<ACT SRC=\"" + source + "A.Y77\" FOLDER=\"BLIVA_TE\">\r\n";
    }
    // And one that is not there.
    book += "<ACT SRC=\"W300\\A.Y77\" FOLDER=\"BLIVA_TE\">\r\n";
    make_data_folder(dir / "data", files);
    write_file(dir / "book.txt", book);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions one = here, no_threads = here;
    one.one_processor = true;
    no_threads.unprivileged = no_threads.no_threads = true;
    // The leak check of a sanitized build needs a thread of its own at exit.
    no_threads.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    RunOptions few_descriptors = one;
    few_descriptors.open_files_limit = 100;
    for (const RunOptions* options : {&here, &one, &no_threads, &few_descriptors}) {
        const RunResult run = bookconv({"-q", "--check", "--assets=data", "book.txt"}, *options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, not_found("book.txt", 361, "BLIVA_TE\\W300\\A.Y77"));
    }
}

// A data folder that cannot be read is an argument error: nothing is
// converted, nothing made, not even the report.
TEST_F(Assets, ADataFolderThatCannotBeReadIsAnArgumentError) {
    write_file(dir / "book.txt", small_book());
    write_file(dir / "file", "");
    fs::create_directories(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::none);
    // Two folders that cannot be read: the first by path is said, whichever
    // the walk met first.
    for (const fs::path& closed :
         {dir / "data" / "BLIVA_TE" / "closed", dir / "data" / "BLIVA_TE" / "zz" / "closed"}) {
        fs::create_directories(closed);
        fs::permissions(closed, fs::perms::owner_all);
    }
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions nobody = here;
    nobody.unprivileged = true;
    const struct {
        std::string folder;
        std::string problem;
    } cases[] = {
        {"missing", "cannot read the data folder 'missing': No such file or directory"},
        {"file", "cannot read the data folder 'file': Not a directory"},
        {"closed", "cannot read the data folder 'closed': Permission denied"},
        {"data/", "cannot read 'data/BLIVA_TE/closed' in the data folder: Permission denied"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.folder);
        const RunResult run =
            bookconv({"--assets=" + bad.folder, "--report=r.jsonl", "book.txt"}, nobody);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, message("引数が不正") + "bookconv: " + bad.problem +
                               "\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(dir / "book.txt"), small_book());
        EXPECT_FALSE(fs::exists(dir / "r.jsonl"));
    }
}

}  // namespace
}  // namespace bookconv::testing
