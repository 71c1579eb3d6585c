// Shift_JIS text decoded for a UTF-8 terminal as it is written, in pieces.
#include <gtest/gtest.h>

#include <string>

#include "cli/cp932.hpp"
#include "testing/sjis.hpp"

namespace bookconv::cli {
namespace {

using testing::sj;

// The trace reaches a terminal in pieces cut wherever the writer's buffer
// fills: a double-byte character cut in two must still come out whole.
TEST(Utf8Decoder, CharactersCutBetweenPiecesComeOutWhole) {
    const std::string utf8 = "eletmp : QIM\\駅の「ホーム」ｱｲ.QIM\r\n";
    const std::string sjis = sj(utf8);
    for (std::size_t cut = 0; cut <= sjis.size(); ++cut) {
        for (std::size_t second = cut; second <= sjis.size(); ++second) {
            Utf8Decoder decoder;
            std::string out;
            decoder.decode(std::string_view(sjis).substr(0, cut), out);
            decoder.decode(std::string_view(sjis).substr(cut, second - cut), out);
            decoder.decode(std::string_view(sjis).substr(second), out);
            decoder.finish(out);
            ASSERT_EQ(out, utf8) << "cut at " << cut << " and " << second;
        }
    }
}

TEST(Utf8Decoder, BytesOutsideTheCodePageBecomeReplacementCharacters) {
    const struct {
        std::string sjis, utf8;
    } cases[] = {
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"\xA0", "\xEF\xBF\xBD"},
        {sj("駅") + "\x81", "駅\xEF\xBF\xBD"},  // a lead byte at the very end
        {"", ""},
    };
    for (const auto& c : cases) {
        Utf8Decoder decoder;
        std::string out;
        decoder.decode(c.sjis, out);
        decoder.finish(out);
        EXPECT_EQ(out, c.utf8);
    }
}

}  // namespace
}  // namespace bookconv::cli
