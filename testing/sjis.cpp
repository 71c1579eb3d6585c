/*
 * Turns UTF-8 text into code page 932 bytes and bare line feeds into CR LF, so that tests can
 * build books and expected output. The conversion has two bodies, chosen at compile time: the
 * Windows API by way of UTF-16, or iconv directly. Both end the process on text they cannot
 * convert, so callers have no error to check.
 */
#include "testing/sjis.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace bookconv::testing {
namespace {

[[noreturn]] void no_encoding(std::string_view utf8) {
    std::fprintf(stderr, "no Shift_JIS encoding for: %.*s\n", static_cast<int>(utf8.size()),
                 utf8.data());
    std::abort();
}

}  // namespace

#if defined(_WIN32)

// Windows has no iconv; its own converters know code page 932. Without
// best-fit mappings, and with the default character watched for, a character
// that 932 lacks is refused as iconv refuses it, instead of turning into a
// look-alike or a '?'.
std::string sj(std::string_view utf8) {
    // The Windows converter fails on a length of zero, which would otherwise be reported as text
    // without an encoding.
    if (utf8.empty()) return {};
    const int utf8_size = static_cast<int>(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, nullptr, 0);
    if (wide_size == 0) no_encoding(utf8);
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, wide.data(),
                        wide_size);
    BOOL defaulted = FALSE;
    // This measuring call also sets the flag, so a lost character is caught before any output is
    // made.
    const int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr,
                                         0, nullptr, &defaulted);
    if (size == 0 || defaulted) no_encoding(utf8);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data(), size,
                        nullptr, &defaulted);
    return out;
}

#else

std::string sj(std::string_view utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open CP932");
        std::abort();
    }
    std::string in(utf8);
    // A UTF-8 character has at least one byte and its code page 932 form at most two, so twice the
    // input is room enough.
    std::string out(in.size() * 2 + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inleft = in.size();
    std::size_t outleft = out.size();
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1))
        no_encoding(utf8);
    iconv_close(cd);
    // What iconv left unused is cut off: 3 bytes of input get 22 of room, and if 20 are left, 2
    // remain.
    out.resize(out.size() - outleft);
    return out;
}

#endif

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A CR already before the line feed is not looked for: "a\r\n" becomes "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace bookconv::testing
