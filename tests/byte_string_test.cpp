#include "common/byte_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/sjis.hpp"

namespace bookconv {
namespace {

using testing::sj;

std::string upper(std::string s) {
    fold_upper(s.data(), s.size());
    return s;
}
std::string lower(std::string s) {
    fold_lower(s.data(), s.size());
    return s;
}

TEST(CaseFolding, OnlySingleByteLettersChange) {
    struct Case {
        std::string text, upper, lower;
    } cases[] = {
        {"Abc-xyZ 09_", "ABC-XYZ 09_", "abc-xyz 09_"},
        // テ is 83 65 and ト is 83 67: their second bytes look like 'e' and 'g'.
        {sj("qim\\テスト.qim"), sj("QIM\\テスト.QIM"), sj("qim\\テスト.qim")},
        // 時々: the second byte of 々 is 0x58, an 'X'.
        {sj("時々の空"), sj("時々の空"), sj("時々の空")},
        {sj("ウンシレーエ"), sj("ウンシレーエ"), sj("ウンシレーエ")},
        // A lead byte not followed by a trail byte stands alone; what follows folds.
        {"\x81 a", "\x81 A", "\x81 a"},
        {"a\x81", "A\x81", "a\x81"},
        // Half-width katakana are single bytes.
        {"\xB1"
         "a",
         "\xB1"
         "A",
         "\xB1"
         "a"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upper(c.text), c.upper) << c.text;
        EXPECT_EQ(lower(c.text), c.lower) << c.text;
    }
}

// Folding goes a word at a time where it can; a byte-by-byte model must give
// the same at every length around a word and with a double-byte character
// (テ, 83 65) at every place, which sends the rest of the string the slow way.
TEST(CaseFolding, WordsAndTheirTailsFoldLikeSingleBytes) {
    const auto model = [](std::string text, char from, char to) {
        bool ascii = true;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = char_length_at(text, i);
            if (length == 1 && text[i] >= from && text[i] <= to) text[i] ^= 0x20;
            if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
            i += length;
        }
        return std::pair{text, ascii};
    };
    const std::string letters = "aZ_b9yQ.zA@[`{mN";
    for (std::size_t size = 0; size <= 24; ++size) {
        std::string plain;
        while (plain.size() < size) plain += letters[plain.size() % letters.size()];
        std::vector<std::string> texts = {plain};
        for (std::size_t at = 0; at + 2 <= size; ++at) {
            std::string text = plain;
            text[at] = '\x83';
            text[at + 1] = 'e';
            texts.push_back(text);
        }
        for (const std::string& text : texts) {
            SCOPED_TRACE(::testing::PrintToString(text));
            std::string up = text, down = text;
            const bool up_ascii = fold_upper(up.data(), up.size());
            const bool down_ascii = fold_lower(down.data(), down.size());
            EXPECT_EQ(std::pair(up, up_ascii), model(text, 'a', 'z'));
            EXPECT_EQ(std::pair(down, down_ascii), model(text, 'A', 'Z'));
            for (std::string_view literal : {"SRC", "FOLDER", "AZ_B9YQ.", "AZ_B9YQ.ZA@[`{MN"}) {
                EXPECT_EQ(equals_folded_upper(text, literal),
                          model(text, 'a', 'z').first == literal)
                    << literal;
            }
        }
    }
}

TEST(CaseFolding, CharacterLengthFollowsLeadAndTrailBytes) {
    EXPECT_EQ(char_length_at(sj("ソ"), 0), 2u);    // 83 5C: the trail byte is a backslash
    EXPECT_EQ(char_length_at("\x83", 0), 1u);      // lead byte at the end
    EXPECT_EQ(char_length_at("\x83\x7F", 0), 1u);  // 0x7F is no trail byte
    EXPECT_EQ(char_length_at("\xA0\x40", 0), 1u);  // 0xA0 is no lead byte
    EXPECT_EQ(char_length_at("\xFC\xFC", 0), 2u);
}

// Every byte from 0x80 up, before a letter and before a backslash: the lead
// bytes of double-byte characters are 0x81-0x9F and 0xE0-0xFC, and the byte
// after one is part of its character; half-width katakana (0xA1-0xDF) and the
// unused bytes stand alone, so a letter after them folds.
TEST(CaseFolding, EveryLeadByteAndNoOther) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        const std::string b(1, static_cast<char>(byte));
        SCOPED_TRACE(byte);
        EXPECT_EQ(upper(b + "ab"), b + (lead ? "aB" : "AB"));
        EXPECT_EQ(lower(b + "AB"), b + (lead ? "Ab" : "ab"));
        EXPECT_EQ(char_length_at(b + "\\", 0), lead ? 2u : 1u);
        EXPECT_EQ(char_length_at(b + "\xFC", 0), lead ? 2u : 1u);
    }
}

TEST(CaseFolding, ComparingWithAFoldedLiteralEqualsFoldingACopy) {
    const std::string names[] = {"src",
                                 "SRC",
                                 "Src",
                                 "sRc",
                                 "srcx",
                                 "sr",
                                 "",
                                 "folder",
                                 "FOLDER",
                                 "Folder_",
                                 "\x83"
                                 "src",
                                 "s\x83r"};
    for (const std::string& name : names) {
        for (std::string_view literal : {"SRC", "FOLDER"}) {
            EXPECT_EQ(equals_folded_upper(name, literal), upper(name) == literal) << name;
        }
    }
}

}  // namespace
}  // namespace bookconv
