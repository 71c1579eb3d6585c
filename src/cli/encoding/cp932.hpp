// The game's texts are Shift_JIS, code page 932. People read them on UTF-8
// terminals, on Windows consoles and in UTF-8 reports, so the command line
// turns them into UTF-8 (glibc's iconv on Linux, the system's own code page
// converters on Windows); the books themselves are never re-encoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bookconv::cli {

// Shift_JIS text turned into UTF-8 as it comes, in pieces of any size: a
// double-byte character cut between two pieces is completed by the next. A
// byte that is no character of the code page comes out as U+FFFD.
class Utf8Decoder {
  public:
    // Appends the UTF-8 of `sjis` to `out`, keeping a cut character back.
    void decode(std::string_view sjis, std::string& out);
    // Ends the text: a character left incomplete comes out as U+FFFD.
    void finish(std::string& out);

  private:
    std::string pending_;
};

// The UTF-8 of a whole Shift_JIS text, appended to `out`.
void append_utf8(std::string_view sjis, std::string& out);

// Sets `utf8` to the UTF-8 of `sjis` and returns true when every byte is a
// character of the code page and the UTF-8 converts back to the very same
// bytes (some characters have two codes in CP932, and only one comes back).
bool exact_utf8(std::string_view sjis, std::string& utf8);

// Whether `bytes` are UTF-8 throughout: no overlong forms, no surrogates,
// nothing past U+10FFFF, no character cut at the end.
bool valid_utf8(std::string_view bytes);

// What each platform's converter provides, for the above.
namespace cp932 {

// Where a conversion stopped before the end of its input.
enum class Stop {
    NONE,     // all of it was converted
    INVALID,  // at a byte that begins no character of the code page
    CUT,      // at a character that the end of the input cuts short
};
struct Decoded {
    std::size_t taken;  // bytes of the input converted
    Stop stop;
};

// Appends the UTF-8 of `sjis` to `out` up to the first byte it cannot take.
// Without any converter for the code page, the bytes are taken as they are.
Decoded decode(std::string_view sjis, std::string& out);

// Appends the Shift_JIS of all of `utf8` to `out`; false, with `out` in any
// state, when some character has no code in the page (or no converter).
bool encode(std::string_view utf8, std::string& out);

}  // namespace cp932
}  // namespace bookconv::cli
