// Shift_JIS text decoded for a UTF-8 terminal as it is written, in pieces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/encoding/cp932.hpp"
#include "cli/report/json_text.hpp"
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

namespace bookconv::cli {
namespace {

// The report's strings are written by hand; a JSON library must read them
// back as they were, and write them the same way.
TEST(JsonText, StringsAreEscapedAsTheJsonLibraryEscapesThem) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    for (const std::string& text :
         {every_ascii, std::string("雨の森"), std::string("\"\\/\b\f\n\r\t\x7f"), std::string()}) {
        std::string written;
        append_json_string(written, text);
        EXPECT_EQ(written, nlohmann::json(text).dump());
        EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), text);
    }
}

// A file name's bytes that are not UTF-8 are shown replaced, and kept in hex.
TEST(JsonText, NamesThatAreNotUtf8KeepTheirBytesInHex) {
    const struct {
        std::string name, field;
    } cases[] = {
        {"a.txt", R"("book":"a.txt")"},
        {"雨.txt", R"("book":"雨.txt")"},
        {"\xff.txt", "\"book\":\"\xEF\xBF\xBD.txt\",\"book_hex\":\"ff2e747874\""},
        {"\xe9\x9b", "\"book\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"book_hex\":\"e99b\""},  // cut short
        {"\xed\xa0\x80",
         "\"book\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"book_hex\":\"eda080\""},
    };
    for (const auto& c : cases) {
        std::string written;
        append_name_field(written, "book", c.name);
        EXPECT_EQ(written, c.field);
    }
}

}  // namespace
}  // namespace bookconv::cli
