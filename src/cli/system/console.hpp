// Standard output and error as the user sees them. The program's texts are
// Shift_JIS bytes; a stream that is a terminal whose locale is UTF-8 gets the
// same text in UTF-8 instead, so that messages are readable where people read
// them, while pipes and files keep the bytes every script reads today. On
// Windows the terminal is a console: one whose code page is 932 reads the
// Shift_JIS bytes themselves, any other gets the text as UTF-16 through the
// console's own wide writes, which no code page can garble. The books
// themselves are never re-encoded.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cli/encoding/cp932.hpp"
#include "cli/options/options.hpp"
#include "common/text_stream.hpp"

namespace bookconv::cli {

// Whether text written to `fd` should be UTF-8 (on Windows: UTF-8 or, to a
// console, UTF-16), for the encoding asked for. Needs setlocale(LC_ALL, "")
// to have been called.
bool wants_utf8(int fd, MessageEncoding encoding);

// One of the two standard streams. Writes are whole: text written with one
// call is never interleaved with another thread's.
class Stream {
  public:
    Stream(int fd, bool utf8);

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
    // Why a write failed (the system's text), or "" while every write went.
    std::string failure() const;

  private:
    // Appends `bytes` to `line`, decoded when they are Shift_JIS text and
    // this stream wants UTF-8.
    void append(std::string& line, std::string_view bytes, bool sjis) const;
    void put(std::string_view bytes);

    int fd_;
    bool utf8_;
#if defined(_WIN32)
    bool wide_console_ = false;  // Windows: UTF-8 text written as UTF-16
#endif
    bool broken_ = false;  // once a write failed, the rest is dropped
    std::string why_broken_;
    mutable std::mutex mutex_;
};

// `bookconv: BOOK: WHAT` on standard error; `what` is Shift_JIS text when
// `sjis`, else ASCII.
void write_book_line(Stream& err, std::string_view book, std::string_view what, bool sjis);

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
