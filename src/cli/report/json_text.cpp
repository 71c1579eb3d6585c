/*
 * Appends JSON fields to a string as text, without building a JSON value first. The field
 * functions write the key, then pass a text to append_json_string() for quoting and escaping, and
 * add a second field in hex when the shown text does not stand for the exact bytes. They write no
 * comma before their own key and no braces, so the caller places those. append_json_string() does
 * not check its input, so its callers must hand it valid UTF-8.
 */
#include "cli/report/json_text.hpp"

#include <cstdint>

#include "cli/encoding/cp932.hpp"
#include "common/byte_string.hpp"

namespace bookconv::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;  // keys are the report's own, plain ASCII
    out += "\":";
}

// Starts with a comma because it always follows the readable field of the same key.
void append_hex_field(std::string& out, std::string_view key, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    for (const char byte : bytes) {
        out += kDigits[static_cast<unsigned char>(byte) >> 4];
        out += kDigits[static_cast<unsigned char>(byte) & 0xF];
    }
    out += '"';
}

// The length of the well-formed UTF-8 character at the start of `bytes`, or 0.
std::size_t utf8_length(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; like a stray
    // continuation byte, they end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 80..8F would encode characters below U+10000, which have shorter forms.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so a character cut off at the end gives 0 and at(1) is not read
    // past the end.
    if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kDigits[c >> 4];
                    out += kDigits[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_text_field(std::string& out, std::string_view key, std::string_view sjis) {
    append_key(out, key);
    // ASCII is the same in both encodings (CP932 keeps 0x5C a backslash).
    if (is_ascii(sjis)) return append_json_string(out, sjis);
    std::string utf8;
    if (exact_utf8(sjis, utf8)) return append_json_string(out, utf8);
    // The failed exact attempt may have left text behind, which must not stand before the readable
    // form.
    utf8.clear();
    append_utf8(sjis, utf8);
    append_json_string(out, utf8);
    append_hex_field(out, key, sjis);
}

// Walks the name one character at a time. For the bytes 61 FF 62 it shows "a", U+FFFD and "b", and
// adds the hex 61ff62, from which the real name can be recovered.
void append_name_field(std::string& out, std::string_view key, std::string_view name) {
    append_key(out, key);
    std::string shown;
    bool exact = true;
    for (std::string_view rest = name; !rest.empty();) {
        const std::size_t length = utf8_length(rest);
        if (length == 0) {
            shown += kReplacement;
            exact = false;
            // Skips just one byte, so that a valid character right after a bad byte is still
            // recognised.
            rest.remove_prefix(1);
        } else {
            shown += rest.substr(0, length);
            rest.remove_prefix(length);
        }
    }
    append_json_string(out, shown);
    if (!exact) append_hex_field(out, key, name);
}

void append_number_field(std::string& out, std::string_view key, unsigned long long number) {
    append_key(out, key);
    out += std::to_string(number);
}

}  // namespace bookconv::cli
