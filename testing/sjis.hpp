// Test books are written as readable UTF-8 literals and turned into the
// Shift_JIS bytes the converter sees.
#pragma once

#include <string>
#include <string_view>

namespace bookconv::testing {

// The Shift_JIS (code page 932) encoding of a UTF-8 text; aborts the test
// program if the text has no such encoding.
std::string sj(std::string_view utf8);

// The text with every line feed written as CR LF, as the converter writes it.
std::string crlf(std::string_view text);

}  // namespace bookconv::testing
