// Standard output and error as the user sees them. The program's texts are
// Shift_JIS bytes; a stream that is a terminal whose locale is UTF-8 gets the
// same text in UTF-8 instead, so that messages are readable where people read
// them, while pipes and files keep the bytes every script reads today. The
// books themselves are never re-encoded.
#pragma once

#include <iconv.h>

#include <mutex>
#include <string>
#include <string_view>

#include "cli/options.hpp"
#include "common/text_stream.hpp"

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

// Shift_JIS (code page 932) text turned into UTF-8 as it comes, in pieces of
// any size: a double-byte character cut between two pieces is completed by
// the next. A byte that is no character comes out as U+FFFD.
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

// Whether text written to `fd` should be UTF-8, for the encoding asked for.
// Needs setlocale(LC_ALL, "") to have been called.
bool wants_utf8(int fd, MessageEncoding encoding);

// One of the two standard streams. Writes are whole: text written with one
// call is never interleaved with another thread's.
class Stream {
  public:
    Stream(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}

    // Program text in Shift_JIS (messages, trace lines).
    void write_sjis(std::string_view sjis);
    // Bytes as they are (file names, ASCII text).
    void write_raw(std::string_view bytes);
    // A line made of pieces: each is either Shift_JIS text or raw bytes.
    struct Piece {
        std::string_view bytes;
        bool sjis;
    };
    void write_line(std::initializer_list<Piece> pieces);

    bool utf8() const { return utf8_; }
    int fd() const { return fd_; }

  private:
    // Appends `bytes` to `line`, decoded when they are Shift_JIS text and
    // this stream wants UTF-8.
    void append(std::string& line, std::string_view bytes, bool sjis) const;
    void put(std::string_view bytes);

    int fd_;
    bool utf8_;
    bool broken_ = false;  // once a write failed, the rest is dropped
    std::mutex mutex_;
};

// The trace streamed to standard output as the conversion writes it,
// decoded to UTF-8 when standard output wants it.
class TraceStreamSink : public ByteSink {
  public:
    explicit TraceStreamSink(Stream& out) : out_(out) {}
    ~TraceStreamSink() override;
    void write(const char* data, std::size_t size) override;

  private:
    Stream& out_;
    Utf8Decoder decoder_;
};

}  // namespace bookconv::cli
