/*
 * Checks how tag names are mapped to kind numbers, and how tags of each kind come out of a
 * conversion done in memory. The list of names in kind order drives two of the tests: a running
 * counter gives each name its expected number, and the set of closing kinds decides what its "/"
 * form should yield. The other two tests use small tables for names outside the list, letter case
 * and spacing.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "scan/scanner.hpp"
#include "tags/vocabulary.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv {
namespace {

using testing::convert_in_memory;
using testing::crlf;
using testing::MemoryConversion;
using testing::sj;

// The vocabulary as the book format documents it, in kind order.
constexpr const char* kNamesInKindOrder =
    "ENTER EXIT ACT P BR W BACKGROUND BGM SOUND A QUESTION MEMO EVENT FONT NEWLINE NEWPAGE "
    "INDENT POSITION CLIP B I U S SHADOW KICK WAIT SUNGLASS CURTAIN TIMER ALIAS WRITE INCLUDE "
    "STAGE SCREEN SPACE WINDOW PLUGIN ICON CURSOR FORM INPUT COMMAND BOOKMARK TITLE COVER END "
    "SNAP TRAP";
// Kinds are 1-based positions in the list above, so 8 is BGM and 9 is SOUND. A name inserted in
// that list shifts each number after it, and this set must follow.
const std::set<TagKind> kKindsWithClosingForm = {8,  9,  13, 14, 17, 18, 19, 20, 21, 22,
                                                 23, 24, 26, 27, 28, 36, 38, 39, 40};

// Lowers the characters at even indexes, so "BGM" becomes "bGm". With a leading slash the letters
// shift by one and "/BGM" becomes "/BgM", which tries the opposite pattern. Names must be ASCII,
// as a negative char is not valid input for tolower.
std::string mixed_case(std::string name) {
    for (std::size_t i = 0; i < name.size(); i += 2)
        name[i] = static_cast<char>(std::tolower(name[i]));
    return name;
}

TEST(Vocabulary, EveryNameInAnyCaseAndOnlyDocumentedClosingForms) {
    std::istringstream names(kNamesInKindOrder);
    TagKind kind = 0;
    for (std::string name; names >> name;) {
        ++kind;
        EXPECT_EQ(classify_tag(name), kind) << name;
        EXPECT_EQ(classify_tag(mixed_case(name)), kind) << name;
        // A closing form is classified as the negated kind, -8 for "/BGM", and as 0 where the kind
        // has none, as for "/BR".
        const TagKind closing = kKindsWithClosingForm.count(kind) ? -kind : 0;
        const std::string closing_name = "/" + name;
        EXPECT_EQ(classify_tag(mixed_case(closing_name)), closing) << name;
    }
    // Without this count, a list cut short would still pass, since the loop checks just the names
    // it reads.
    EXPECT_EQ(kind, 48);
}

// NL and NP share kinds 15 and 16 with NEWLINE and NEWPAGE. The other rows expect 0: a stray byte
// before or after a known name, even a NUL, must make it unknown.
TEST(Vocabulary, ShortNamesAndNamesOutsideTheVocabulary) {
    struct Case {
        std::string name;
        TagKind kind;
    } cases[] = {
        {"NL", 15},
        {"nl", 15},
        {"NP", 16},
        {"/NL", 0},
        {"", 0},
        {"/", 0},
        {"BR/", 0},
        {"Foo", 0},
        {"BR\t", 0},
        {"//BGM", 0},
        {"BGMX", 0},
        {"\nBR", 0},
        {std::string("BR\0", 3), 0},
        {"br\x83", 0},
        {"\x83"
         "BR",
         0},
        {"BACKGROUNDS", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_tag(c.name), c.kind) << c.name;
}

// How each kind is written back, as the book format documents it: COVER one
// attribute per line; ACT, BACKGROUND, SOUND and BGM retargeted to the new
// folder; INCLUDE retargeted to the new template; every other kind, and every
// closing form, on one line as it was read.
TEST(Emission, EveryKindAndClosingFormIsHandledAsDocumented) {
    const std::set<std::string> moves_folder = {"ACT", "BACKGROUND", "SOUND"};
    const std::string track = R"( SRC="05.cda" FOLDER="BLIVA")";
    const std::string templ = sj(R"( SRC="BLIVA\テンプレート.VREL")");
    std::istringstream names(std::string(kNamesInKindOrder) + " NL NP");
    int kind = 0;
    for (std::string name; names >> name;) {
        ++kind;
        // Both expectations start as the tag unchanged; the branches below overwrite them for the
        // kinds that are rewritten.
        std::string with_track = "<" + name + track + ">";
        std::string with_template = "<" + name + templ + ">";
        std::string trace;
        if (name == "COVER") {
            with_track = "<COVER SRC=\"05.cda\"\r\n FOLDER=\"BLIVA\"\r\n>";
            with_template = "<COVER" + templ + "\r\n>";
        } else if (moves_folder.count(name)) {
            with_track = "<" + name + R"( SRC="05.cda" FOLDER="BLIVA_TE">)";
            trace = "eletmp : 05.CDA\r\n";
        } else if (name == "BGM") {
            // A BGM tag that names no music (the template) stays as it is.
            with_track = sj(R"(<BGM SRC="雨の森" FOLDER="BLIVA_TE">)");
        } else if (name == "INCLUDE") {
            with_template = sj(R"(<INCLUDE SRC="bliva Torvane Edition\テンプレート.vrel">)");
        }
        // NL and NP are counted here as 49 and 50, which are not kinds. They map to 0, which is
        // not in the set, so their closing forms must vanish.
        const bool closes = kKindsWithClosingForm.count(kind <= 48 ? kind : 0) != 0;
        const std::string closing = "</" + name + track + ">";
        for (const ScanMode mode : {ScanMode::FAST, ScanMode::TABLE_ONLY}) {
            SCOPED_TRACE(name + (mode == ScanMode::FAST ? "" : ", state table only"));
            // The input is built afresh because with_track may hold the expected output by now.
            const MemoryConversion tagged = convert_in_memory("<" + name + track + ">", mode);
            EXPECT_EQ(tagged.book, with_track);
            EXPECT_EQ(tagged.trace, trace);
            EXPECT_EQ(convert_in_memory("<" + name + templ + ">", mode).book, with_template);
            EXPECT_EQ(convert_in_memory(closing, mode).book, closes ? closing : "");
        }
    }
}

TEST(Emission, TagsKeepTheirCaseAndComeOutNormalised) {
    struct Case {
        std::string book, converted;
    } cases[] = {
        {"<bgm src=\"a\">", "<bgm src=\"a\">"},
        {"</Sound>", "</Sound>"},
        {"<NL><NEWLINE>", "<NL><NEWLINE>"},
        {"a<Foo X=\"1\">b", "ab"},
        {"<COVER A=\"1\" B=\"2\">", "<COVER A=\"1\"\n B=\"2\"\n>"},
        {"<cover>", "<cover>"},
        {"<BR  >", "<BR>"},
        {"</P></COVER><BR/>", ""},
        {"<ICON SRC=\"QIM\\X.QIM\" FOLDER=\"BLIVA\">",
         "<ICON SRC=\"QIM\\X.QIM\" FOLDER=\"BLIVA\">"},
        {"</BGM SRC=\"05.cda\">", "</BGM SRC=\"05.cda\">"},  // closing forms are not rewritten
    };
    for (const Case& c : cases) {
        const MemoryConversion result = convert_in_memory(c.book);
        // One row expects an empty book, which a conversion that failed before writing could also
        // match.
        EXPECT_FALSE(result.failure) << c.book;
        EXPECT_EQ(result.book, crlf(c.converted)) << c.book;
    }
}

}  // namespace
}  // namespace bookconv
