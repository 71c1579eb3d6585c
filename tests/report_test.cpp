// What a porter gets besides the converted books: the JSON Lines report, the
// list of resources, and conversions written beside the originals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/report_lines.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class Report : public ::testing::Test {
  protected:
    TempDir dir;
    RunOptions here{dir.path()};
};

TEST_F(Report, EveryRewriteResourceAndDropWithItsLine) {
    write_file(dir / "book.txt",
               sj("前書き\r\n"
                  "<INCLUDE SRC=\"BLIVA\\テンプレート.VREL\">\r\n"
                  "<ACT SRC=\"qim\\駅.qim\" FOLDER=\"BLIVA\"><Foo X=\"1\">< bar  >\r\n"
                  "text<<hidden\r\nstill>>\r\n"
                  "<BGM SRC=\"05.cda\">\r\n"
                  "<SOUND SRC=\"dat\\a.wav\" FOLDER=\"OTHER\">"
                  "<P A=\"open"));
    const RunResult run = bookconv({"--report=report.jsonl", "book.txt"}, here);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<json> report = parse_report(read_file(dir / "report.jsonl"));
    ASSERT_EQ(report.size(), 2u);
    const json& book = report[0];
    EXPECT_EQ(book["book"], "book.txt");
    EXPECT_EQ(book["status"], "converted");
    EXPECT_EQ(book["changes"], json::parse(R"([
        {"line":2,"tag":"INCLUDE","attribute":"SRC","from":"BLIVA\\テンプレート.VREL",
         "to":"bliva Torvane Edition\\テンプレート.vrel"},
        {"line":3,"tag":"ACT","attribute":"SRC","from":"qim\\駅.qim","to":"Y77\\駅.Y77"},
        {"line":3,"tag":"ACT","attribute":"FOLDER","from":"BLIVA","to":"BLIVA_TE"},
        {"line":6,"tag":"BGM","attribute":"SRC","from":"05.cda","to":"雨の森"},
        {"line":6,"tag":"BGM","attribute":"FOLDER","from":"","to":"BLIVA_TE"}])"));
    EXPECT_EQ(book["resources"], json::parse(R"([
        {"line":2,"tag":"INCLUDE","folder":"","src":"bliva Torvane Edition\\テンプレート.vrel"},
        {"line":3,"tag":"ACT","folder":"BLIVA_TE","src":"Y77\\駅.Y77"},
        {"line":6,"tag":"BGM","folder":"BLIVA_TE","src":"雨の森"},
        {"line":7,"tag":"SOUND","folder":"OTHER","src":"dat\\a.wav"}])"));
    EXPECT_EQ(book["dropped"], json::parse(R"([
        {"line":3,"what":"unknown tag","tag":"Foo"},
        {"line":3,"what":"unknown tag","tag":"bar"},
        {"line":4,"what":"hidden block","bytes":17},
        {"line":7,"what":"tag left open","tag":"P"}])"));
    EXPECT_EQ(report[1], json::parse(R"({"summary":{"books":1,"converted":1,"unchanged":0,
        "would_change":0,"failed":0}})"));
    // The trace is still there when the report goes to a file.
    EXPECT_EQ(run.out, sj("eletmp : QIM\\駅.QIM\r\n"));
}

TEST_F(Report, FailuresUndecodableBytesAndTheReportOnStandardOutput) {
    write_file(dir / "odd.txt", "<ACT SRC=\"qim\\\x80z.qim\" FOLDER=\"BLIVA\">");
    write_file(dir / "broken.txt", "ok<T A=1>");
    write_file(dir / "done.txt", convert_in_memory(sj("<BR>")).book);
    const RunResult run = bookconv({"--report=-", "odd.txt", "broken.txt", "done.txt"}, here);
    EXPECT_EQ(run.status, 2);
    // Standard output is the report alone: no trace lines.
    const std::vector<json> report = parse_report(run.out);
    ASSERT_EQ(report.size(), 4u);
    const json& change = report[0]["changes"][0];
    EXPECT_EQ(change["from"], "qim\\\xEF\xBF\xBDz.qim");
    EXPECT_EQ(change["from_hex"], "71696d5c807a2e71696d");
    EXPECT_EQ(change["to_hex"], "5937375c805a2e593737");
    EXPECT_FALSE(change.contains("attribute_hex"));
    EXPECT_EQ(report[1]["status"], "failed");
    EXPECT_EQ(report[1]["message"], "ブックの記述が不正");
    EXPECT_EQ(report[1]["work_file"], "test0.txt");
    EXPECT_EQ(report[2]["status"], "unchanged");
    EXPECT_EQ(report[3]["summary"]["failed"], 1);
    EXPECT_EQ(report[1]["line"], 1);
    EXPECT_EQ(report[1]["reason"], "value without an opening quote");
    EXPECT_EQ(run.err, "bookconv: broken.txt:1: " + sj("ブックの記述が不正") +
                           " (value without an opening quote); work file kept: test0.txt\r\n"
                           "failed: broken.txt\r\n"
                           "3 books: 1 converted, 1 unchanged, 1 failed\r\n");
}

TEST_F(Report, ResourcesListsEveryFolderAndSourceOnce) {
    write_file(dir / "a.txt", "<ACT SRC=\"qim\\b.qim\" FOLDER=\"BLIVA\"><BGM SRC=\"05.cda\">");
    write_file(dir / "b.txt", "<ACT SRC=\"qim\\b.qim\" FOLDER=\"BLIVA\"><SOUND SRC=\"x.wav\">");
    const RunResult run = bookconv({"--check", "--resources", "a.txt", "b.txt"}, here);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, sj("BLIVA_TE\\Y77\\B.Y77\nBLIVA_TE\\雨の森\nx.wav\n"));
    EXPECT_EQ(read_file(dir / "a.txt"),
              "<ACT SRC=\"qim\\b.qim\" FOLDER=\"BLIVA\"><BGM SRC=\"05.cda\">");
}

// A book may end inside markup of any kind: the report names what was left
// open on the line where it began, and for a tag the name read so far (not
// that of the tag before it); a comment line may end with the book.
TEST_F(Report, MarkupLeftOpenAtTheEndOfTheBookOfEachKind) {
    const struct {
        const char* name;
        std::string book;
        json dropped;
    } cases[] = {
        {"name.txt", "<BR>a\nb\n<Foo", R"([{"line":3,"what":"tag left open","tag":"Foo"}])"_json},
        {"blank.txt", "<BR>a\r\n< ", R"([{"line":2,"what":"tag left open","tag":""}])"_json},
        {"attribute.txt", "<BR>\n<FONT\nCOLOR",
         R"([{"line":2,"what":"tag left open","tag":"FONT"}])"_json},
        {"value.txt", "<BR>\n\n<P A=\"x\nyz",
         R"([{"line":3,"what":"tag left open","tag":"P"}])"_json},
        {"pass.txt", "<BR>x\n<#keep\nthis", R"([{"line":2,"what":"pass-through left open"}])"_json},
        {"pass-hash.txt", "<BR>\n<#abc#", R"([{"line":2,"what":"pass-through left open"}])"_json},
        {"hidden.txt", "<BR>a\n\n<<secret\n",
         R"([{"line":3,"what":"hidden block left open"}])"_json},
        {"hidden-gt.txt", "<BR>a\n<<secret>",
         R"([{"line":2,"what":"hidden block left open"}])"_json},
        {"comment.txt", "<BR>a\n<!note", json::array()},
    };
    std::vector<std::string> args{"-q", "--report=report.jsonl"};
    for (const auto& c : cases) {
        write_file(dir / c.name, c.book);
        args.push_back(c.name);
    }
    const RunResult run = bookconv(args, here);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<json> report = parse_report(read_file(dir / "report.jsonl"));
    ASSERT_EQ(report.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(report[i]["book"], cases[i].name);
        EXPECT_EQ(report[i]["dropped"], cases[i].dropped) << cases[i].name;
    }
}

// Texts are given in UTF-8, and also in hex where the UTF-8 would not give
// the book's bytes back: a byte that is no character, or one of the
// characters code page 932 has twice (纊 as NEC's ED 40 comes back as IBM's
// FA 5C, ≒ as NEC's 87 90 as 81 E0).
TEST_F(Report, TextsThatDoNotComeBackTheSameAreAlsoGivenInHex) {
    write_file(dir / "book.txt",
               "<ACT SRC=\"qim\\\xed\x40.qim\" FOLDER=\"BLIVA\"><SOUND SRC=\"\x87\x90\">");
    const RunResult run = bookconv({"-q", "--report=-", "book.txt"}, here);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<json> report = parse_report(run.out);
    ASSERT_EQ(report.size(), 2u);
    const json& book = report[0];
    EXPECT_EQ(book["changes"][0], json::parse(R"({"line":1,"tag":"ACT","attribute":"SRC",
        "from":"qim\\纊.qim","from_hex":"71696d5ced402e71696d",
        "to":"Y77\\纊.Y77","to_hex":"5937375ced402e593737"})"));
    EXPECT_EQ(book["resources"][1], json::parse(R"({"line":1,"tag":"SOUND","folder":"",
        "src":"≒","src_hex":"8790"})"));
}

// A book that fails is not converted, so the resources it names are not
// those of the converted scenario: --resources leaves them out.
TEST_F(Report, ResourcesOfABookThatFailsAreNotListed) {
    write_file(dir / "good.txt", "<ACT SRC=\"qim\\good.qim\" FOLDER=\"BLIVA\">");
    write_file(dir / "bad.txt",
               "<ACT SRC=\"qim\\bad.qim\" FOLDER=\"BLIVA\"><BGM SRC=\"05.cda\">x<T A=1>");
    for (const char* mode : {"--check", "-q"}) {
        SCOPED_TRACE(mode);
        const RunResult run = bookconv({mode, "--resources", "good.txt", "bad.txt"}, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "BLIVA_TE\\Y77\\GOOD.Y77\n");
    }
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// -o and --output-dir: the originals stay byte for byte with their times, the
// outputs are what converting in place would make, and a failure leaves no
// output at all.
TEST_F(Report, OutputsBesideTheOriginals) {
    const std::string book = sj("<BGM SRC=\"05.cda\">雨<ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\">");
    const std::string converted = convert_in_memory(book).book;
    fs::create_directories(dir / "tree" / "ch1");
    write_file(dir / "tree" / "one.txt", book);
    write_file(dir / "tree" / "ch1" / "two.txt", converted);  // unchanged: still written
    write_file(dir / "tree" / "ch1" / "bad.txt", "x<T A=1>");
    const struct stat before = status_of(dir / "tree" / "one.txt");

    write_file(dir / "new.txt", "an older output, replaced as a whole");
    EXPECT_EQ(bookconv({"-q", "-o", "new.txt", "tree/one.txt"}, here).status, 0);
    EXPECT_EQ(read_file(dir / "new.txt"), converted);

    const RunResult run = bookconv({"-q", "-r", "--output-dir=out", "tree"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(dir / "out" / "one.txt"), converted);
    EXPECT_EQ(read_file(dir / "out" / "ch1" / "two.txt"), converted);
    EXPECT_FALSE(fs::exists(dir / "out" / "ch1" / "bad.txt"));
    EXPECT_EQ(read_file(dir / "tree" / "one.txt"), book);
    EXPECT_EQ(read_file(dir / "tree" / "ch1" / "bad.txt"), "x<T A=1>");
    const struct stat after = status_of(dir / "tree" / "one.txt");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // -o is for one book, and never with --check.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "x.txt", "tree/one.txt", "tree/ch1/two.txt"},
          {"-o", "x.txt", "--check", "tree/one.txt"}}) {
        EXPECT_TRUE(bookconv(args, here).err.starts_with(message("引数が不正")));
    }
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// Standard output has one owner: the list of books, the list of resources
// and a report there would be mixed into one stream nobody could read back.
TEST_F(Report, OutputsThatWouldShareStandardOutputAreRefused) {
    write_file(dir / "a.txt", small_book());
    // The message names the first two owners asked for.
    const struct {
        std::vector<std::string> args;
        std::string owners;
    } cases[] = {
        {{"-l", "--report=-", "a.txt"}, "-l and --report=-"},
        {{"--resources", "--report=-", "a.txt"}, "--resources and --report=-"},
        {{"--check", "-l", "--resources", "a.txt"}, "-l and --resources"},
        {{"-q", "--list", "--resources", "--report=-", "a.txt"}, "-l and --resources"},
    };
    for (const auto& c : cases) {
        const RunResult run = bookconv(c.args, here);
        EXPECT_EQ(run.status, 2) << c.owners;
        EXPECT_EQ(run.err, message("引数が不正") + "bookconv: " + c.owners +
                               " both write to standard output\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_file(dir / "a.txt"), small_book());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace bookconv::testing
