// The patterns of --exclude, matched against a path below the operand the way
// the shell's fnmatch does without flags: `*` is any run of bytes, `/` and a
// leading `.` included; `?` is one byte; `[...]` is one byte of a set (ranges,
// `!` or `^` for the bytes outside it, classes such as `[:digit:]`); `\` takes
// the next byte as it is. A `[` that is never closed is itself. Bytes are
// compared as they are, so a Shift_JIS name matches its own bytes; a
// Shift_JIS character outside brackets is its two bytes, so that a second
// byte of 0x5C (表, ソ, 能) is no escape. The one
// matcher serves both platforms: Windows has no fnmatch.
#pragma once

#include <string_view>

namespace bookconv::cli {

bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace bookconv::cli
