// The game's texts are Shift_JIS, code page 932. People read them on UTF-8
// terminals and in UTF-8 reports, so the command line turns them into UTF-8
// with glibc's iconv; the books themselves are never re-encoded.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace bookconv::cli {

// A conversion descriptor of glibc's iconv, opened once and closed with it.
class Iconv {
  public:
    Iconv(const char* to, const char* from);
    ~Iconv();
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const;

    // Converts `in` onto `out` up to the first byte that cannot be converted
    // (`error` EILSEQ) or that begins a character cut at the end (EINVAL);
    // `converted` input bytes were taken.
    struct Result {
        std::size_t converted;
        int error;  // 0 when all of `in` was converted
    };
    Result convert(std::string_view in, std::string& out);

  private:
    iconv_t cd_;
};

// Shift_JIS text turned into UTF-8 as it comes, in pieces of any size: a
// double-byte character cut between two pieces is completed by the next. A
// byte that is no character of the code page comes out as U+FFFD.
class Utf8Decoder {
  public:
    Utf8Decoder() : cp932_("UTF-8", "CP932") {}

    // Appends the UTF-8 of `sjis` to `out`, keeping a cut character back.
    void decode(std::string_view sjis, std::string& out);
    // Ends the text: a character left incomplete comes out as U+FFFD.
    void finish(std::string& out);

  private:
    Iconv cp932_;
    std::string pending_;
};

// The UTF-8 of a whole Shift_JIS text, appended to `out`.
void append_utf8(std::string_view sjis, std::string& out);

// Sets `utf8` to the UTF-8 of `sjis` and returns true when every byte is a
// character of the code page and the UTF-8 converts back to the very same
// bytes (some characters have two codes in CP932, and only one comes back).
bool exact_utf8(std::string_view sjis, std::string& utf8);

}  // namespace bookconv::cli
