// What a book looks like by its bytes: UTF-8 (a byte-order mark, or text
// beyond ASCII that is valid UTF-8 throughout) or Shift_JIS, whatever the
// pieces it is read in.
#include "common/encoding_look.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/sjis.hpp"

namespace bookconv {
namespace {

// Feeds the bytes to one sniffer in order, `piece` at a time, and returns its verdict after the
// last. `piece` must be above zero, or the loop never advances. Empty input makes no call to
// `see`, so the verdict is that of a fresh sniffer.
EncodingLook look_of(const std::string& bytes, std::size_t piece) {
    EncodingSniff sniff;
    // With pieces of 2, "caf\xc3\xa9" arrives as "ca", "f\xc3", "\xa9": the character is split
    // over two calls, and the last piece is cut to the one byte left.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        sniff.see(bytes.data() + at, std::min(piece, bytes.size() - at));
    // Only here is it known that no byte follows, which is what settles a text ending inside a
    // character, such as "caf\xc3".
    return sniff.finish();
}

TEST(EncodingLook, TellsUtf8FromShiftJis) {
    const std::string ascii(40, 'a');  // past the eight-byte steps
    const struct {
        const char* what;
        // Built from literals, so a zero byte would end the case early. A hex escape also swallows
        // hex digits after it, so text starting with a letter such as 'a' has to be joined with +.
        std::string bytes;
        EncodingLook look;
    } cases[] = {
        {"empty", "", EncodingLook::SHIFT_JIS},
        {"ASCII alone", ascii + "\r\n<BR>", EncodingLook::SHIFT_JIS},
        {"Japanese in UTF-8", ascii + "雨が降っていた。\r\n", EncodingLook::UTF8_TEXT},
        {"the same in Shift_JIS", ascii + testing::sj("雨が降っていた。\r\n"),
         EncodingLook::SHIFT_JIS},
        {"half-width katakana in Shift_JIS", "\xb1\xb2\xb3", EncodingLook::SHIFT_JIS},
        {"a byte-order mark", "\xef\xbb\xbf" + ascii, EncodingLook::UTF8_BOM},
        {"a mark alone", "\xef\xbb\xbf", EncodingLook::UTF8_BOM},
        {"a mark, then Shift_JIS", "\xef\xbb\xbf" + testing::sj("雨"), EncodingLook::UTF8_BOM},
        {"a mark not at the start", "a\xef\xbb\xbf", EncodingLook::UTF8_TEXT},
        {"four-byte characters", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", EncodingLook::UTF8_TEXT},
        {"two-byte characters", "caf\xc3\xa9", EncodingLook::UTF8_TEXT},
        {"a character cut by the end", "caf\xc3", EncodingLook::SHIFT_JIS},
        {"a lone continuation byte", "\xc3\xa9\x80", EncodingLook::SHIFT_JIS},
        {"an overlong slash", "\xc0\xaf", EncodingLook::SHIFT_JIS},
        {"an overlong three-byte form", "\xe0\x80\xaf", EncodingLook::SHIFT_JIS},
        {"a surrogate", "\xed\xa0\x80", EncodingLook::SHIFT_JIS},
        {"past U+10FFFF", "\xf4\x90\x80\x80", EncodingLook::SHIFT_JIS},
        {"a lead byte followed by ASCII", "\xe3\x81" + ascii, EncodingLook::SHIFT_JIS},
        {"UTF-8, then one Shift_JIS character", "雨" + testing::sj("雨"), EncodingLook::SHIFT_JIS},
        // A byte 0x1A ends the book: what follows is not the book's text.
        {"UTF-8, then Shift_JIS after the end byte", "雨\x1a" + testing::sj("雨"),
         EncodingLook::UTF8_TEXT},
        {"Shift_JIS, then UTF-8 after the end byte", testing::sj("雨") + "\x1a雨",
         EncodingLook::SHIFT_JIS},
        {"ASCII, then UTF-8 after the end byte", ascii + "\x1a雨", EncodingLook::SHIFT_JIS},
        {"a mark after the end byte", "\x1a\xef\xbb\xbf", EncodingLook::SHIFT_JIS},
    };
    for (const auto& c : cases) {
        // Sizes 1 and 2 split the three-byte mark, 7 keeps it whole but stays under eight bytes a
        // call, and 4096 exceeds every case, so each arrives in one call.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}})
            EXPECT_EQ(look_of(c.bytes, piece), c.look) << c.what << ", pieces of " << piece;
    }
}

}  // namespace
}  // namespace bookconv
