// The patterns of --exclude, matched the way the C library's fnmatch does
// without flags, by characters: `*` is any run of characters, `/` and a
// leading `.` included; `?` is one character; `[...]` is one character of a
// set (ranges, `!` or `^` for those outside it, classes such as
// `[:digit:]`); `\` takes the next character as it is. A `[` that is never
// closed is itself.
//
// Names on disk are UTF-8 where Linux made them and Shift_JIS where the
// game's own tools did, and a porter types patterns in either, so a pattern
// and a name are each read as characters on their own: as UTF-8 when the
// whole text is valid UTF-8, else as Shift_JIS, a lead and a trail byte one
// character (so that a trail byte 0x5C, as in 表, ソ or 能, is never an
// escape). Characters compare by what they are, so a UTF-8 pattern matches the
// same name stored in Shift_JIS. A byte that is no character of either stands
// for itself. The one matcher serves both platforms: Windows has no fnmatch.
#pragma once

#include <string>
#include <string_view>

namespace bookconv::cli {

// A text read as characters: Unicode code points, and kRawByte + b for a
// byte b that begins no character.
using GlobText = std::u32string;
inline constexpr char32_t kRawByte = 0x110000;

GlobText glob_text(std::string_view bytes);

// Whether `pattern` matches all of `text`; `ascii_case_blind` compares the
// letters A to Z without regard to case, as Windows compares names.
bool glob_matches(const GlobText& pattern, const GlobText& text, bool ascii_case_blind = false);
bool glob_matches(std::string_view pattern, std::string_view text);

// Why `pattern` cannot match as it is written, or "": a `[` that is never
// closed (fnmatch takes it for itself, which is never what was meant), a `\`
// with nothing after it, a class whose name no C library knows.
std::string glob_problem(std::string_view pattern);

}  // namespace bookconv::cli
