// Shift_JIS read for people: every platform's converter must say the same of
// the same bytes, the odd ones above all (bytes that are no character, codes
// the page leaves unassigned, characters with two codes).
#include "cli/encoding/cp932.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/sjis.hpp"

namespace bookconv::cli {
namespace {

using testing::sj;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Cp932, BytesBecomeTheSameUtf8OnEveryPlatform) {
    const struct {
        std::string sjis, utf8;
    } cases[] = {
        {"\\~ a", "\\~ a"},
        {sj("駅の「ホーム」ｱｲ"), "駅の「ホーム」ｱｲ"},
        {"\xA5\xDF", "\xEF\xBD\xA5\xEF\xBE\x9F"},          // half-width katakana at both ends
        {"\x87\x90\xED\x40\xFA\x40", "≒纊ⅰ"},              // NEC and IBM rows
        {"\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},  // the user-defined rows
        // Single bytes that are no character.
        {"a\x80z\xA0\xFD\xFE\xFF", "a" + kFffd + "z" + kFffd + kFffd + kFffd + kFffd},
        // A lead byte without its trail: the trail is read again on its own.
        {"\x81 \x81\x7F\x81\xFD", kFffd + " " + kFffd + "\x7F" + kFffd + kFffd},
        // A code in form that the page leaves unassigned, among characters.
        {sj("駅") + "\x85\x40" + sj("ホーム"), "駅" + kFffd + "@ホーム"},
        {sj("駅") + "\x82", "駅" + kFffd},  // cut short by the end of the text
    };
    for (const auto& c : cases) {
        std::string out;
        append_utf8(c.sjis, out);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(Cp932, ACharacterCutBetweenPiecesComesOutWhole) {
    const std::string utf8 = "a駅" + kFffd + "@ｱ≒b";
    const std::string sjis = "a" + sj("駅") + "\x85\x40" + sj("ｱ") + "\x87\x90" + "b";
    for (std::size_t cut = 0; cut <= sjis.size(); ++cut) {
        Utf8Decoder decoder;
        std::string out;
        decoder.decode(std::string_view(sjis).substr(0, cut), out);
        decoder.decode(std::string_view(sjis).substr(cut), out);
        decoder.finish(out);
        EXPECT_EQ(out, utf8) << "cut at " << cut;
    }
}

// The report gives a text as UTF-8 only when the UTF-8 means those very bytes.
TEST(Cp932, ExactOnlyWhenTheUtf8ComesBackAsTheSameBytes) {
    const struct {
        std::string sjis;
        bool exact;
    } cases[] = {
        {sj("駅の「ホーム」ｱｲ"), true},
        {"\xFA\x40", true},          // ⅰ, the code it comes back as
        {"\xF0\x40", true},          // the user-defined rows come back too
        {"\x87\x90", false},         // ≒ of the NEC row comes back as 81 E0
        {"\xED\x40", false},         // 纊 of the NEC-selected rows comes back as FA 5C
        {"a\x80", false},            // no character
        {sj("駅") + "\x82", false},  // cut short
        {"", true},
    };
    for (const auto& c : cases) {
        std::string utf8;
        EXPECT_EQ(exact_utf8(c.sjis, utf8), c.exact) << c.sjis;
        if (!c.exact) continue;
        std::string decoded;
        append_utf8(c.sjis, decoded);
        EXPECT_EQ(utf8, decoded);
    }
}

}  // namespace
}  // namespace bookconv::cli
