#include "scan/scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "scan/normalised_tag.hpp"
#include "testing/in_memory.hpp"
#include "testing/memory_stream.hpp"
#include "testing/sjis.hpp"

namespace bookconv {
namespace {

using testing::convert_in_memory;
using testing::crlf;
using testing::MemoryConversion;
using testing::sj;

struct Case {
    const char* what;
    std::string book;       // UTF-8, turned into Shift_JIS
    std::string converted;  // UTF-8, line feeds as the book's LF (written CR LF)
};

constexpr ScanMode kModes[] = {ScanMode::FAST, ScanMode::TABLE_ONLY};

void expect_conversions(const std::vector<Case>& cases) {
    for (const ScanMode mode : kModes) {
        for (const Case& c : cases) {
            const MemoryConversion result = convert_in_memory(sj(c.book), mode);
            EXPECT_FALSE(result.failure) << c.what;
            EXPECT_EQ(result.book, sj(crlf(c.converted))) << c.what;
        }
    }
}

TEST(Scanner, RunningTextIsCopiedAndOnlyLessThanStartsMarkup) {
    expect_conversions({
        {"plain punctuation", "a > b \"c\" = d # e", "a > b \"c\" = d # e"},
        {"Japanese", "「こんにちは」と言った。\n次の行", "「こんにちは」と言った。\n次の行"},
        {"NUL in text", std::string("あ\0い", 7), std::string("あ\0い", 7)},
        {"CR dropped, LF doubled, 0x1A ends",
         "one\r\ntwo\n\x1a"
         "after",
         "one\ntwo\n"},
        {"lone < at the end", "x<", "x"},
        {"book ends inside a tag", "x<P A=\"abc", "x"},
    });
}

TEST(Scanner, TagsAreCollectedAndWrittenAnew) {
    expect_conversions({
        {"space kept in value", "<A HREF=\"x y\">", "<A HREF=\"x y\">"},
        {"blanks around items", "< P  A = \"1\" B=\"2\">", "<P A=\"1\" B=\"2\">"},
        {"blanks before >", "<   BR   >", "<BR>"},
        {"line feeds between items", "<P\nA=\"1\"\n>", "<P A=\"1\">"},
        {"no blank between attributes", "<P A=\"1\"B=\"2\">", "<P A=\"1\" B=\"2\">"},
        {"= dropped in a value", "<P a=\"x=y\">", "<P a=\"xy\">"},
        {"value across a line", "<P A=\"x\ny\">", "<P A=\"x\ny\">"},
        {"value keeps < > #", "<P A=\"<#>\">", "<P A=\"<#>\">"},
        {"repeated attribute", "<P A=\"1\" A=\"2\">", "<P A=\"1\" A=\"2\">"},
        {"> inside an attribute name", "<P A>rest B=\"1\">x", "<P A>rest=\"1\">x"},
        {"bare name then blank", "<P A B=\"1\">x", "<P A=\"1\">x"},
        {"quote inside names dropped", "<B\"R X\"Y=\"1\">", "<BR XY=\"1\">"},
        {"NUL ends a name", std::string("<BR\0xyz>", 8), "<BR>"},
        {"NUL ends a value", std::string("<P A=\"ab\0cd\">", 13), "<P A=\"ab\">"},
        // The first byte of an item comes in with the change of state; a NUL
        // there ends the item as anywhere else.
        {"NUL first in an attribute name", std::string("<BR \0A=\"1\">", 11), "<BR =\"1\">"},
        {"NUL first in a value", std::string("<P A=\"\0x\">", 10), "<P A=\"\">"},
    });
}

TEST(Scanner, NamesThatAreNotTagsVanish) {
    expect_conversions({
        {"tab in the name", "a<BR\t>b", "ab"},
        {"> right after <", "<>x> y", " y"},
        {"empty name", "< >x", "x"},
        {"line feed right after <", "a<\nBR>b", "ab"},
        {"unknown with attributes", "a<Foo X=\"1\">b", "ab"},
    });
}

TEST(Scanner, CommentsPassThroughAndHiddenBlocks) {
    expect_conversions({
        {"comment loses its <, one line feed", "<!comment <x> here\nnext",
         "<!comment x> here\nnext"},
        {"comment then text line", "<!a\n<!b\nc", "<!a\n<!b\nc"},
        {"comment that looks like a tag", "a<!x>\nb<!BR>\n", "a<!x>\nb<!BR>\n"},
        {"pass-through not converted", "<#<BGM SRC=\"05.cda\">#>", "<#BGM SRC=\"05.cda\">#>"},
        {"# pair is content, > after it too", "<#a##>b#>c", "<#a##>b#>c"},
        {"double-byte character after #", "<#a#ソ#>", "<#a#ソ#>"},
        {"book ends after a lone #", "<#abc#", "<#abc"},
        {"hidden block", "x<<hidden \"q\" = >y>>z", "xz"},
        {"hidden: byte after > is taken", "<<a>x>>b", "b"},
        {"hidden: >>> ends at the first pair", "<<a>>>b", ">b"},
        {"hidden block never closed", "x<<abc", "x"},
    });
}

TEST(Scanner, ConvertingTwiceChangesNothing) {
    const std::string book =
        sj("<!note <x>\n<#keep ## this#>\n<P A=\"1\"B=\"2\">text<Foo>\n<COVER A=\"1\" B=\"2\">\n"
           "<bgm src=\"05.cda\"><ACT SRC=\"qim\\a.qim\" FOLDER=\"BLIVA\">\n");
    const MemoryConversion once = convert_in_memory(book);
    const MemoryConversion twice = convert_in_memory(once.book);
    ASSERT_FALSE(once.failure);
    ASSERT_FALSE(twice.failure);
    EXPECT_EQ(twice.book, once.book);
}

TEST(Scanner, BufferBoundariesDoNotChangeTheResult) {
    const std::string book =
        sj("前置き<!c <d>\ne<#f##g#>h<<i>j>>k< P A = \"1\"\nB=\"x y\">\r\nテキスト<BGM "
           "SRC=\"12.cda\">");
    const MemoryConversion whole = convert_in_memory(book);
    for (const std::size_t buffer : {1, 2, 3, 7}) {
        for (const ScanMode mode : kModes) {
            const MemoryConversion cut = convert_in_memory(book, mode, {buffer, 5});
            EXPECT_EQ(cut.book, whole.book) << "buffer=" << buffer;
            EXPECT_EQ(cut.trace, whole.trace) << "buffer=" << buffer;
        }
    }
}

// The fast path remembers tags (up to 96 bytes) with what they became and
// writes that again when the same bytes come again. A tag differing from a
// remembered one in any single byte, or in its length, must come out as it
// would alone: each variant is made so that it does not come out as the tag
// does (a line feed, or a name outside the vocabulary), and follows the tag it
// differs from. Resource tags are among them, with their trace.
TEST(Scanner, RepeatedTagsComeOutAsTheyWouldAlone) {
    const std::string text(100, 'x');  // the tag is remembered and looked up with 96 bytes ahead
    const std::string tags[] = {
        "<B>",
        "<NP>",
        "<W TIME=\"300\">",
        "<FONT COLOR=\"#FF8080\">",
        "<WAIT TIME=\"500\" A=\"1\" B=\"22\">",
        "<WAIT TIME=\"500\" A=\"1\" B=\"22\" C=\"333\" D=\"4444\" E=\"55555\" F=\"666666\" "
        "G=\"7\">",
        "<BGM SRC=\"12.cda\">",
        "<ACT SRC=\"qim\\chara_85.qim\" FOLDER=\"BLIVA\" POS=\"LEFT\">",
        "<SOUND SRC=\"dat\\se25.wav\" FOLDER=\"BLIVA\" A=\"1234567890123456789012345\">",
    };
    for (const std::string& tag : tags) {
        std::vector<std::string> variants;
        for (std::size_t at = 1; at + 1 < tag.size(); ++at) {
            for (const char byte : {'\n', 'Q'}) {
                std::string variant = tag;
                variant[at] = byte;
                variants.push_back(variant);
            }
        }
        variants.push_back(tag.substr(0, tag.size() - 2) + ">");   // one byte shorter
        variants.push_back(tag.substr(0, tag.size() - 1) + "Q>");  // one byte longer
        for (const std::string& variant : variants) {
            const std::string book = tag + text + variant + text + tag + text;
            const MemoryConversion fast = convert_in_memory(book, ScanMode::FAST);
            const MemoryConversion table = convert_in_memory(book, ScanMode::TABLE_ONLY);
            EXPECT_EQ(fast.book, table.book) << variant;
            EXPECT_EQ(fast.trace, table.trace) << variant;
            EXPECT_EQ(fast.failure, table.failure) << variant;
        }
    }
    // Tags that do not come out as read are never copied through, however often
    // they come: dropped, retargeted, one attribute per line.
    for (const std::string tag : {"<FOO>", "<BGM SRC=\"12.cda\">", "<COVER A=\"1\">"}) {
        const std::string book = tag + text + tag + text + tag + text;
        EXPECT_EQ(convert_in_memory(book, ScanMode::FAST).book,
                  convert_in_memory(book, ScanMode::TABLE_ONLY).book)
            << tag;
    }
}

// The memo itself, over many more tags than it holds, so that ways are
// given up: whatever it finds for a tag's bytes is what was remembered for
// exactly those bytes, found with the buffer running on past the tag and
// with the tag at the very end; an observed conversion finds only the tags
// that came out as read; the tag remembered last is always there.
TEST(TagMemo, FindsOnlyWhatWasRememberedForTheSameBytes) {
    TagMemo memo;
    struct Remembered {
        std::string tag, book, trace;
        bool as_read;
    };
    std::vector<Remembered> remembered;
    std::set<std::string> tags;
    for (int i = 0; i < 3000; ++i) {
        // Sizes up to 96, differing from one another near their end too.
        const std::string id = "T" + std::to_string(i);
        const std::size_t size =
            std::max<std::size_t>(2 + static_cast<std::size_t>(i * 7) % 95, id.size() + 1);
        const std::string tag = id + std::string(size - id.size() - 1, 'a') + ">";
        const bool as_read = i % 3 != 0;
        Remembered r{tag, as_read ? "<" + tag : "<R" + std::to_string(i) + ">",
                     as_read ? "" : "trace " + std::to_string(i) + "\r\n", as_read};
        if (as_read) {
            memo.remember_as_read(r.tag);
        } else {
            memo.remember(r.tag, r.book, r.trace);
        }
        remembered.push_back(r);
        tags.insert(r.tag);
        ASSERT_NE(memo.find(r.tag + std::string(100, 'z'), false), nullptr) << r.tag;
    }
    std::size_t found = 0;
    for (const Remembered& r : remembered) {
        // The tag with a byte changed near its end, and one byte longer.
        std::string changed = r.tag;
        changed[changed.size() - 2] ^= 0x01;
        const std::string longer = r.tag.substr(0, r.tag.size() - 1) + "q>";
        for (const bool observed : {false, true}) {
            for (const std::string& ahead : {r.tag + std::string(100, 'z'), r.tag}) {
                const TagMemo::Entry* const entry = memo.find(ahead, observed);
                if (entry == nullptr) continue;
                ++found;
                EXPECT_EQ(entry->tag_size, r.tag.size()) << r.tag;
                EXPECT_TRUE(!observed || r.as_read) << r.tag;
                EXPECT_EQ(std::string_view(entry->book(), entry->book_size), r.book) << r.tag;
                EXPECT_EQ(std::string_view(entry->trace(), entry->trace_size), r.trace) << r.tag;
            }
            for (const std::string& other : {changed, longer}) {
                if (!tags.contains(other)) {
                    EXPECT_EQ(memo.find(other + std::string(100, 'z'), observed), nullptr) << other;
                }
            }
        }
    }
    EXPECT_GT(found, remembered.size() / 2);
}

struct FailureCase {
    const char* what;
    std::string book;
    std::string written_before;  // what the work file holds at the stop
};

TEST(Scanner, MalformedOrOverlongMarkupStopsTheRun) {
    const std::string n49(49, 'n'), n50(50, 'n'), v200(200, 'v');
    std::string eleven = "<P";
    for (int i = 0; i < 11; ++i) eleven += " A" + std::to_string(i) + "=\"x\"";
    eleven += ">";
    const FailureCase cases[] = {
        {"value without quote", "ok<T A=1>", "ok"},
        {"tab before the quote", "ok<BR>x<P A=\t\"1\">", "ok<BR>x"},
        {"> where a value is due", "ok<P A=>text", "ok"},
        {"tag name over 49 bytes", "a<" + n50 + ">", "a"},
        {"attribute name over 49 bytes", "a<P " + n50 + "=\"1\">", "a"},
        {"value over 199 bytes", "a<P A=\"" + v200 + "\">", "a"},
        {"eleventh attribute", "a" + eleven, "a"},
        {"closing name over 49 bytes", "a</" + n49 + ">", "a"},
    };
    for (const ScanMode mode : kModes) {
        for (const FailureCase& c : cases) {
            const MemoryConversion result = convert_in_memory(sj(c.book), mode);
            EXPECT_EQ(result.failure, Failure::MalformedBook) << c.what;
            EXPECT_EQ(result.book, sj(c.written_before)) << c.what;
        }
    }
}

TEST(Scanner, ItemsAtTheirLimitsAreKeptWhole) {
    const std::string n49(49, 'n'), v199(199, 'v');
    std::string ten = "<P";
    for (int i = 0; i < 10; ++i) ten += " A" + std::to_string(i) + "=\"x\"";
    ten += ">";
    // A NUL ends what is stored, so the bytes after it do not count.
    const std::string long_after_nul =
        "<P A=\"short" + std::string(1, '\0') + std::string(300, 'z') + "\">";
    expect_conversions({
        {"49-byte attribute name", "<P " + n49 + "=\"1\">", "<P " + n49 + "=\"1\">"},
        {"199-byte value", "<P A=\"" + v199 + "\">", "<P A=\"" + v199 + "\">"},
        {"ten attributes", ten, ten},
        {"long value after a NUL", long_after_nul, "<P A=\"short\">"},
        {"49-byte unknown name", "a<" + n49 + ">b", "ab"},
    });
}

}  // namespace
}  // namespace bookconv
