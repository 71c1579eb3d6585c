// The report's JSON written as text, straight into its buffers: strings
// escaped as JSON requires (quote, backslash and control characters; UTF-8
// passes through), and the book's texts decoded from Shift_JIS, with their
// bytes in hex beside them whenever the UTF-8 would not give them back.
#pragma once

#include <string>
#include <string_view>

namespace bookconv::cli {

// `"` + the escaped UTF-8 text + `"`.
void append_json_string(std::string& out, std::string_view utf8);

// `"key":"<UTF-8 of sjis>"`, and `,"key_hex":"<bytes in hex>"` when the
// decoded text is not exactly the bytes (a byte that is no character of the
// code page, or a character with two codes).
void append_text_field(std::string& out, std::string_view key, std::string_view sjis);

// `"key":"<name>"` for a file name, which is bytes: when it is not UTF-8, each
// byte that is not is shown as U+FFFD and the bytes follow as `key_hex`.
void append_name_field(std::string& out, std::string_view key, std::string_view name);

// `"key":N`.
void append_number_field(std::string& out, std::string_view key, unsigned long long number);

}  // namespace bookconv::cli
