// The diff of a book and its conversion: patch, applied to a copy of the book,
// must give exactly the conversion, with every hunk where its header says
// (no offset, no fuzz), for books made by hand to reach the edges of the
// format, corpus books and generated books, with the program's limits and
// with limits small enough that windows fill, lines count as long and hunks
// go to the temporary file.
#include "diff/unified_diff.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "testing/corpus.hpp"
#include "testing/generated_book.hpp"
#include "testing/in_memory.hpp"
#include "testing/memory_stream.hpp"

namespace bookconv::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr DiffLimits kProgramLimits{};
// Windows of 4 lines or 40 bytes, lines of 8 bytes long, hunks of 16 bytes in memory.
constexpr DiffLimits kSmallLimits{4, 40, 8, 16};

std::string diff_of(std::string_view book, std::string_view converted, DiffOptions options,
                    std::size_t read_chunk = std::string_view::npos) {
    MemorySource old_side(book, read_chunk);
    MemorySource new_side(converted, read_chunk);
    StringSink out;
    const bool differ = write_unified_diff(old_side, new_side, out, options);
    EXPECT_EQ(differ, !out.bytes.empty());
    return out.bytes;
}

DiffOptions named(DiffLimits limits = kProgramLimits) {
    DiffOptions options;
    options.book_name = "book.txt";
    options.limits = limits;
    return options;
}

// What patch makes of the book with the diff, in a folder of its own; empty
// with a failure recorded when patch refuses it or has to look for a hunk
// elsewhere than its header says.
std::string patched(const std::string& book, const std::string& diff) {
    const TempDir dir;
    testing::write_file(dir / "book.txt", book);
    testing::write_file(dir / "book.diff", diff);
    const testing::RunResult run = testing::run_program(
        "/usr/bin/patch",
        {"--fuzz=0", "--no-backup-if-mismatch", "--reject-file=" + (dir / "rejects").string(),
         "--output=" + (dir / "patched.txt").string(), "--input=" + (dir / "book.diff").string(),
         (dir / "book.txt").string()},
        {.cwd = dir.path()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* sign : {"offset", "fuzz", "FAILED", "malformed", "garbage"}) {
        EXPECT_EQ(run.out.find(sign), std::string::npos) << run.out;
    }
    return fs::exists(dir / "patched.txt") ? testing::read_file(dir / "patched.txt") : "";
}

// The diff is empty exactly when the two are equal, and patch takes the book to
// the conversion, for every set of limits and reads of every size.
void expect_patch_gives_conversion(const std::string& book, const std::string& converted,
                                   const std::string& what) {
    SCOPED_TRACE(what);
    for (const DiffLimits& limits : {kProgramLimits, kSmallLimits}) {
        const std::string diff = diff_of(book, converted, named(limits));
        if (book == converted) {
            EXPECT_EQ(diff, "");
            continue;
        }
        ASSERT_NE(diff, "");
        EXPECT_EQ(patched(book, diff), converted) << diff;
        // Sources that hand a few bytes at a time change nothing.
        EXPECT_EQ(diff_of(book, converted, named(limits), 3), diff);
    }
}

std::string numbered_lines(int from, int to, std::string_view end = "\r\n") {
    std::string lines;
    for (int i = from; i <= to; ++i) lines += "line " + std::to_string(i) + std::string(end);
    return lines;
}

TEST(UnifiedDiff, PatchGivesTheConversionOfHandMadeBooks) {
    const std::string twenty = numbered_lines(1, 20);
    const std::string thirty = numbered_lines(1, 30);
    const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        const char* what;
        std::string book, converted;
    } cases[] = {
        {"equal books", twenty, twenty},
        {"two empty books", "", ""},
        {"an empty book gains lines", "", "a\r\nb\r\n"},
        {"a book becomes empty", "a\r\nb\r\n", ""},
        {"a book of one line without line feed becomes empty", "a", ""},
        {"the first line changes", twenty, replaced(twenty, "line 1\r", "LINE 1\r")},
        {"the last line changes", twenty, replaced(twenty, "line 20", "LINE 20")},
        {"no final line feed, a change inside", "a\r\nb\r\nc", "a\r\nB\r\nc"},
        {"no final line feed, the last byte changes", twenty + "end", twenty + "enD"},
        {"the last line loses its line feed", twenty, twenty.substr(0, twenty.size() - 1)},
        {"the last line gains a line feed", twenty + "end", twenty + "end\n"},
        {"no final line feed on either side, lines added before", "a\r\nz", "a\r\nb\r\nc\r\nz"},
        {"changes far apart", thirty,
         replaced(replaced(thirty, "line 2\r", "LINE 2\r"), "line 27", "LINE 27")},
        {"changes 6 equal lines apart share a hunk", thirty,
         replaced(replaced(thirty, "line 5\r", "LINE 5\r"), "line 12", "LINE 12")},
        {"changes 7 equal lines apart", thirty,
         replaced(replaced(thirty, "line 5\r", "LINE 5\r"), "line 13", "LINE 13")},
        {"a tag becomes one line per attribute", twenty,
         replaced(twenty, "line 9\r\n", "<COVER\r\n a=1\r\n b=2\r\n>\r\n")},
        {"a hidden block vanishes", "a\r\n<<hidden\r\nblock\r\n>>\r\nb\r\n" + twenty,
         "a\r\nb\r\n" + twenty},
        {"lines only gain their CR", "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
        {"a lone CR is dropped", "a\r\r\nb\rc\r\nd\r\n", "a\r\nbc\r\nd\r\n"},
        {"what follows 0x1A is lost", twenty + "end\x1a" + twenty, twenty + "end"},
        {"LF line ends become CR LF", numbered_lines(1, 12, "\n"), numbered_lines(1, 12)},
        {"every line changes", twenty, numbered_lines(101, 120)},
        {"a block longer than any window is removed",
         numbered_lines(1, 3) + numbered_lines(50, 70) + twenty, numbered_lines(1, 3) + twenty},
        {"long lines, equal, changed, and last without line feed",
         "short\r\n" + std::string(30, 'x') + "\r\nmiddle\r\n" + std::string(25, 'y'),
         "short\r\n" + std::string(30, 'x') + "\r\nMIDDLE\r\n" + std::string(26, 'y')},
        {"a long line replaced by short ones", "a\r\n" + std::string(40, 'l') + "\r\nb\r\n",
         "a\r\nl1\r\nl2\r\nb\r\n"},
        {"short lines replaced by a long one", "a\r\nl1\r\nl2\r\nb\r\n",
         "a\r\n" + std::string(40, 'l') + "\r\nb\r\n"},
        {"a book without any line feed", std::string(100, 'q'), std::string(99, 'q') + "r"},
    };
    for (const auto& c : cases) expect_patch_gives_conversion(c.book, c.converted, c.what);
}

// GNU diff's conventions, in full: a range of one line is its number alone, an
// empty range the line before it with a count of 0, the missing line feed
// flagged after the line on the side that lacks it, three lines of context.
TEST(UnifiedDiff, WritesGnuDiffsFormat) {
    const std::string header = "--- book.txt\n+++ book.txt (converted)\n";
    const struct {
        std::string book, converted, diff;
    } cases[] = {
        {"", "a\r\nb\r\n", header + "@@ -0,0 +1,2 @@\n+a\r\n+b\r\n"},
        {"a\r\n", "", header + "@@ -1 +0,0 @@\n-a\r\n"},
        {"a", "b",
         header + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"
                  "\\ No newline at end of file\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\n5\n6\n7\n8",
         header + "@@ -5,4 +5,4 @@\n 5\n 6\n 7\n-8\n+8\n\\ No newline at end of file\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8", "1\n2\n3\n4\nV\n6\n7\n8",
         header + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n"
                  "\\ No newline at end of file\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\n5\n5a\n6\n7\n8\n9\n",
         header + "@@ -3,6 +3,7 @@\n 3\n 4\n 5\n+5a\n 6\n 7\n 8\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\nB\n3\n4\n5\n6\n7\n8\n9\n10\nK\n12\n",
         header + "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n@@ -8,5 +8,5 @@\n 8\n 9\n 10\n-11\n"
                  "+K\n 12\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff_of(c.book, c.converted, named()), c.diff);
        EXPECT_EQ(diff_of(c.book, c.converted, named(kSmallLimits)), c.diff);
    }
}

TEST(UnifiedDiff, NamesThatWouldBreakTheHeaderAreQuoted) {
    const struct {
        std::string name, header;
    } cases[] = {
        {"scenario/01.txt", "--- scenario/01.txt\n+++ scenario/01.txt (converted)\n"},
        {"my book.txt", "--- \"my book.txt\"\n+++ \"my book.txt\" (converted)\n"},
        {"a\"b\\c\td\ne\x01",
         "--- \"a\\\"b\\\\c\\td\\ne\\001\"\n+++ \"a\\\"b\\\\c\\td\\ne\\001\" "
         "(converted)\n"},
    };
    for (const auto& c : cases) {
        DiffOptions options;
        options.book_name = c.name;
        EXPECT_EQ(diff_of("a\n", "b\n", options), c.header + "@@ -1 +1 @@\n-a\n+b\n");
    }
}

// Colour and the hook change what is shown of a line and nothing else: not the
// marks, the counts, the line feeds nor the flag of a missing one.
TEST(UnifiedDiff, ColourAndTheHookOnlyDressTheLines) {
    const std::string book = "keep\r\nold\r\n" + std::string(20, 'x');
    const std::string converted = "keep\r\nnew\r\n" + std::string(20, 'y');
    DiffOptions options = named(kSmallLimits);  // the last lines are long: shown in pieces
    options.colour = true;
    options.show = [](std::string_view piece, bool line_ends, std::string& shown) {
        for (const char c : piece) shown += c == '\r' ? '$' : static_cast<char>(std::toupper(c));
        if (line_ends) shown += '|';
    };
    EXPECT_EQ(diff_of(book, converted, options),
              "\x1b[1m--- book.txt\x1b[m\n"
              "\x1b[1m+++ book.txt (converted)\x1b[m\n"
              "\x1b[36m@@ -1,3 +1,3 @@\x1b[m\n"
              " KEEP$|\n"
              "\x1b[31m-OLD$|\x1b[m\n"
              "\x1b[32m+NEW$|\x1b[m\n"
              "\x1b[31m-" +
                  std::string(20, 'X') +
                  "|\x1b[m\n"
                  "\\ No newline at end of file\n"
                  "\x1b[32m+" +
                  std::string(20, 'Y') +
                  "|\x1b[m\n"
                  "\\ No newline at end of file\n");
}

TEST(UnifiedDiff, PatchGivesTheConversionOfCorpusBooks) {
    const std::vector<fs::path> books = testing::corpus_books(BOOKCONV_CORPUS_DIRS);
    ASSERT_FALSE(books.empty()) << "no corpus in " << BOOKCONV_CORPUS_DIRS;
    for (const fs::path& path : books) {
        std::ifstream file(path, std::ios::binary);
        const std::string book{std::istreambuf_iterator<char>(file), {}};
        expect_patch_gives_conversion(book, testing::convert_in_memory(book).book, path.string());
    }
}

TEST(UnifiedDiff, PatchGivesTheConversionOfGeneratedBooks) {
    constexpr std::uint64_t kBooks = 300;
    std::size_t changed = 0;
    for (std::uint64_t seed = 1; seed <= kBooks; ++seed) {
        const std::string book = testing::generated_book(seed);
        const std::string converted = testing::convert_in_memory(book).book;
        changed += book != converted;
        expect_patch_gives_conversion(book, converted,
                                      "generated_book(" + std::to_string(seed) + ")");
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(changed, kBooks / 2);
}

}  // namespace
}  // namespace bookconv::cli
