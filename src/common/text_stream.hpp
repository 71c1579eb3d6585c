// Books are read and written as text streams with the line-end conventions of
// the format, the same on every platform:
//   reading: every carriage return (0x0D) is discarded wherever it stands, and a
//            byte 0x1A ends the input as if the file ended there;
//   writing: every line feed (0x0A) goes out as 0x0D 0x0A; nothing is added at
//            the end.
// Both sides work on large buffers, so that running text can be moved in bulk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/byte_scan.hpp"

namespace bookconv {

// Where raw bytes come from: a file, or a buffer in a test.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to capacity bytes; returns 0 only at the end of the input.
    // Throws ConversionError when the input cannot be read.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// Where raw bytes go to. Either takes every byte or throws ConversionError.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// The bytes of the format that the streams themselves deal with.
inline constexpr char kEndOfFileByte = '\x1a';  // ends the book as if the file ended there
inline constexpr char kMarkupStart = '<';       // where running text gives way to markup

// Takes every byte and keeps none: the trace of a run that prints none.
class DiscardingSink : public ByteSink {
  public:
    void write(const char*, std::size_t) override {}
};

// Keeps every byte, in memory: a trace held back to be written in one piece.
class StringSink : public ByteSink {
  public:
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

inline constexpr std::size_t kStreamBufferBytes = 256 * 1024;
// Runs at least this long go from the reader's buffer to the sink directly.
inline constexpr std::size_t kDirectWriteBytes = 64 * 1024;
inline constexpr int kEndOfText = -1;

class TextWriter;

class TextReader {
  public:
    // `first_offset` is where in the book the source's first byte stands: a
    // book read in pieces counts offsets from the book's start in each. With
    // `keep_previous`, the bytes of the buffer before the last refill stay
    // too (twice the memory), for book_bytes().
    explicit TextReader(ByteSource& source, std::size_t buffer_bytes = kStreamBufferBytes,
                        std::size_t first_offset = 0, bool keep_previous = false);

    // Starts again with what the source gives from now on, as a new reader
    // standing at `first_offset` (the buffer is kept). Lines are not counted.
    void restart(std::size_t first_offset);

    // The next byte (0..255), or kEndOfText.
    int get() {
        for (;;) {
            if (pos_ == end_ && !refill()) return kEndOfText;
            const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
            if (byte == '\r') continue;
            if (byte == static_cast<unsigned char>(kEndOfFileByte)) return finish();
            return byte;
        }
    }

    // The bytes from here on, within what is buffered, for which continues[b]
    // holds; consumed. Never takes a carriage return or kEndOfFileByte (get() deals with
    // them), and may be empty.
    std::string_view take_run(const std::array<bool, 256>& continues) {
        const char* const begin = buffer_ + pos_;
        const char* const end = buffer_ + end_;
        const char* p = begin;
        while (p < end && continues[static_cast<unsigned char>(*p)] && *p != '\r' &&
               *p != kEndOfFileByte)
            ++p;
        pos_ += static_cast<std::size_t>(p - begin);
        return {begin, static_cast<std::size_t>(p - begin)};
    }

    // The same for a run that ends at the first byte of `Stops` (a ByteSet,
    // which must hold '\r' and kEndOfFileByte), looked for 16 bytes at a time.
    template <typename Stops>
    std::string_view take_run_until() {
        static_assert(Stops::contains('\r') && Stops::contains(kEndOfFileByte),
                      "a run never takes a carriage return or the end-of-file byte");
        const std::string_view ahead = buffered();
        const std::size_t length = Stops::span_outside(ahead, 0);
        pos_ += length;
        return ahead.substr(0, length);
    }

    // The raw bytes buffered from here on (carriage returns and kEndOfFileByte not yet
    // dealt with), for looking ahead; consume() takes them.
    std::string_view buffered() const { return {buffer_ + pos_, end_ - pos_}; }
    void consume(std::size_t count) { pos_ += count; }

    // Copies running text to `out` up to the next kMarkupStart, which is consumed.
    // Returns false when the text ends first. Equivalent to moving the bytes
    // one by one with get() and TextWriter::put(), but in bulk: a CR LF pair
    // of the book is already what the writer would make of its LF, so runs
    // of lines go through with one copy.
    inline bool copy_text(TextWriter& out);

    // Line numbers, for reports: after count_lines(), line() is the 1-based
    // line of the book (as read, before carriage returns are dropped) that the
    // next byte stands on. Without it nothing is counted and line() is 0.
    void count_lines() { counting_ = true; }
    std::size_t line();
    // Bytes of the book consumed so far.
    std::size_t offset() const { return before_buffer_ + pos_; }
    // Whether the text ended at a byte kEndOfFileByte rather than with the source.
    bool met_end_byte() const { return met_end_byte_; }

    // From now on only the current buffer is refilled (and held), as without
    // `keep_previous`: one buffer stays in the caches, two would not.
    void stop_keeping_previous() {
        keep_previous_ = false;
        previous_size_ = 0;
    }

    // The raw bytes of the book from `offset` on that the reader still holds
    // in one piece, as read (up to the end of that read); empty when it holds
    // none. What was converted lately lies there: the bytes read last, and
    // with `keep_previous` those of the read before.
    std::string_view book_bytes(std::uint64_t offset) const {
        if (offset >= before_buffer_ && offset - before_buffer_ < end_)
            return {buffer_ + (offset - before_buffer_), end_ - (offset - before_buffer_)};
        if (offset >= previous_at_ && offset - previous_at_ < previous_size_)
            return {previous_ + (offset - previous_at_), previous_size_ - (offset - previous_at_)};
        return {};
    }

  private:
    bool copy_text_slowly(TextWriter& out);
    bool refill();
    bool refill_keeping_previous();
    int finish();
    void count_to(std::size_t pos);

    ByteSource& source_;
    std::unique_ptr<char[]> storage_;  // the buffer, and with keep_previous the one before
    char* buffer_;
    std::size_t capacity_;
    bool keep_previous_;
    const char* previous_ = nullptr;  // the buffer before the last refill, kept
    std::size_t previous_size_ = 0;
    std::uint64_t previous_at_ = 0;  // its first byte's offset in the book
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool met_end_byte_ = false;
    std::size_t before_buffer_ = 0;  // bytes of the book before the buffer
    // Blocks of running text still to be looked at with the exact mask, after
    // one whose cheap mask held bytes that are no stops.
    static constexpr unsigned kExactBlocks = 16;
    unsigned exact_blocks_ = 0;
    bool counting_ = false;
    std::size_t counted_ = 0;     // bytes of the buffer whose line feeds are counted
    std::size_t line_feeds_ = 0;  // line feeds before them
};

class TextWriter {
  public:
    explicit TextWriter(ByteSink& sink, std::size_t buffer_bytes = kStreamBufferBytes);

    void put(char byte) {
        if (capacity_ - used_ < 2) drain();
        if (byte == '\n') buffer_[used_++] = '\r';
        buffer_[used_++] = byte;
    }
    void write(std::string_view bytes);

    // Bytes already in the output convention (every LF preceded by CR).
    void write_as_is(const char* data, std::size_t size) {
        if (size < kDirectWriteBytes && size <= capacity_ - used_) {
            std::memcpy(buffer_.get() + used_, data, size);
            used_ += size;
            return;
        }
        write_as_is_slowly(data, size);
    }

    // The first `size` of the N bytes at `data` (all readable), in the output
    // convention: a short piece (the text between two tags, a tag written as
    // read) copied as one block of N, whose bytes past `size` are left in the
    // free part of the buffer and overwritten by what comes next.
    template <std::size_t N>
    void write_short_as_is(const char* data, std::size_t size) {
        if (capacity_ - used_ >= N) {
            std::memcpy(buffer_.get() + used_, data, N);
            used_ += size;
            return;
        }
        write_as_is(data, size);
    }

    // Hands every buffered byte to the sink.
    void flush() { drain(); }

    // Bytes written so far, in the output convention; a mark for
    // written_since().
    std::size_t position() const { return handed_ + used_; }
    // The bytes written since `mark` (a position()), while they are all still
    // in the buffer; otherwise false.
    bool written_since(std::size_t mark, std::string_view& bytes) const {
        const std::size_t size = position() - mark;
        if (size > used_) return false;
        bytes = {buffer_.get() + used_ - size, size};
        return true;
    }

  private:
    void write_as_is_slowly(const char* data, std::size_t size);
    void drain();

    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::size_t handed_ = 0;  // bytes handed to the sink
};

namespace detail {
// Bytes that stop a run of running text: the start of markup and the bytes of
// the line-end conventions.
using TextStops = ByteSet<kMarkupStart, '\r', '\n', kEndOfFileByte>;

// Bit i is set when p[i] may stop running text, for the 16 bytes at p: every
// stop is a byte up to kMarkupStart (0x3C), so one compare finds them all,
// with the blanks, digits and ASCII signs among them. Text in Shift_JIS has
// few of those (its double-byte characters are all above), so the cheap mask
// is nearly always the exact one; the caller tells them apart.
inline unsigned text_stop_candidates_16(const char* p) {
#if defined(__SSE2__)
    static_assert('\r' < kMarkupStart && '\n' < kMarkupStart && kEndOfFileByte < kMarkupStart,
                  "the stops of running text are the bytes up to kMarkupStart");
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kMarkupStart)), bytes)));
#else
    return TextStops::in_16(p);
#endif
}
}  // namespace detail

// Between tags there are often only a few bytes (a name, a word): the first 16
// are looked at here, inline, and a tag among them is reached without a call;
// anything else (a line end, a blank before the '<') goes to the 64-byte
// blocks of copy_text_slowly.
bool TextReader::copy_text(TextWriter& out) {
    if (end_ - pos_ >= 16) {
        const char* const run = buffer_ + pos_;
        if (const unsigned mask = detail::text_stop_candidates_16(run)) {
            const auto at = static_cast<std::size_t>(__builtin_ctz(mask));
            if (run[at] == kMarkupStart) {
                out.write_short_as_is<16>(run, at);
                pos_ += at + 1;
                return true;
            }
        }
    }
    return copy_text_slowly(out);
}

}  // namespace bookconv
