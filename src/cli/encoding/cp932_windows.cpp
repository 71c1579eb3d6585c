// Code page 932 through the converters of Windows itself. They are asked one
// character at a time only where a text holds a byte that is no character:
// Windows gives a stand-in (or fails the whole call) where glibc stops at the
// byte, and the two platforms must say the same of the same bytes.
#include <windows.h>

#include "cli/encoding/cp932.hpp"

namespace bookconv::cli::cp932 {
namespace {

constexpr UINT kCodePage = 932;

bool is_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool is_trail(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}
// The single bytes that are no character: Windows maps them to stand-ins of
// its own (U+0080, U+F8F0...), which no other converter knows.
bool is_single_character(unsigned char byte) {
    return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF);
}

// The UTF-8 of whole characters of the page, or false when one of them is
// no character (an unassigned double-byte code).
bool convert(std::string_view sjis, std::string& out) {
    if (sjis.empty()) return true;
    const int size = static_cast<int>(sjis.size());
    std::wstring wide(sjis.size(), L'\0');
    const int wide_size =
        MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, sjis.data(), size, wide.data(), size);
    if (wide_size == 0) return false;
    const int utf8_size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(utf8_size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data() + at, utf8_size, nullptr,
                        nullptr);
    return true;
}

}  // namespace

Decoded decode(std::string_view sjis, std::string& out) {
    // The longest beginning made of characters in form, and why it ends.
    std::size_t end = 0;
    Stop stop = Stop::NONE;
    while (end < sjis.size()) {
        const auto byte = static_cast<unsigned char>(sjis[end]);
        if (is_single_character(byte)) {
            ++end;
        } else if (!is_lead(byte)) {
            stop = Stop::INVALID;
            break;
        } else if (end + 1 == sjis.size()) {
            stop = Stop::CUT;
            break;
        } else if (!is_trail(static_cast<unsigned char>(sjis[end + 1]))) {
            stop = Stop::INVALID;
            break;
        } else {
            end += 2;
        }
    }
    if (convert(sjis.substr(0, end), out)) return {end, stop};
    // Some code in form has no character: find it, one character at a time.
    std::size_t at = 0;
    while (at < end) {
        const std::size_t length =
            is_single_character(static_cast<unsigned char>(sjis[at])) ? 1 : 2;
        if (!convert(sjis.substr(at, length), out)) return {at, Stop::INVALID};
        at += length;
    }
    return {end, stop};
}

bool encode(std::string_view utf8, std::string& out) {
    if (utf8.empty()) return true;
    const int size = static_cast<int>(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide_size == 0) return false;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_size);
    // Without best-fit mappings, and with the default character watched for,
    // a character the page lacks is refused instead of becoming a look-alike.
    BOOL defaulted = FALSE;
    const int sjis_size = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                              wide_size, nullptr, 0, nullptr, &defaulted);
    if (sjis_size == 0 || defaulted) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(sjis_size));
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data() + at,
                        sjis_size, nullptr, &defaulted);
    return true;
}

}  // namespace bookconv::cli::cp932
