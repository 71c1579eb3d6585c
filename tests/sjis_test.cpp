// The tests' readable books become Shift_JIS through sj(): iconv on Linux, the
// system's code page 932 on Windows. Every expectation written with sj() means
// the same bytes on both only if both encoders give the same bytes, and refuse
// the same characters rather than put in a stand-in.
#include "testing/sjis.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bookconv {
namespace {

using testing::sj;

TEST(Sjis, ReadableTextBecomesCodePage932) {
    struct Case {
        const char* utf8;
        std::string bytes;
    } cases[] = {
        {"あい", "\x82\xA0\x82\xA2"},
        {"ソ", "\x83\x5C"},  // the trail byte is a backslash
        {"時々", "\x8E\x9E\x81\x58"},
        {"ｱ", "\xB1"},       // half-width katakana: one byte
        {"　", "\x81\x40"},  // the ideographic space
        {"ファイル", "\x83\x74\x83\x40\x83\x43\x83\x8B"},
        // Code page 932's own: the full-width tilde and the circled digits.
        {"～①", "\x81\x60\x87\x40"},
        {"a\\b~", "a\\b~"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sj(c.utf8), c.bytes) << c.utf8;
    // A NUL is a character like any other, not the end of the text.
    EXPECT_EQ(sj(std::string_view("あ\0a", 5)), std::string("\x82\xA0\0a", 4));
}

TEST(SjisDeathTest, TextWithoutAnEncodingStopsTheTests) {
    EXPECT_DEATH(sj("price: €1"), "no Shift_JIS encoding for");
}

}  // namespace
}  // namespace bookconv
