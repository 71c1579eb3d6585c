#include "common/text_stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/byte_scan.hpp"

namespace bookconv {

namespace {

using detail::TextStops;

// Bit i is set when p[i] stops running text, for the n <= 64 bytes at p.
inline std::uint64_t text_stops(const char* p, std::size_t n) {
    if (n == 64) {
        const auto in_16 = [p](int at) {
            return static_cast<std::uint64_t>(TextStops::in_16(p + at)) << at;
        };
        return in_16(0) | in_16(16) | in_16(32) | in_16(48);
    }
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (TextStops::contains(p[i])) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// The same with the bytes that may be stops (detail::text_stop_candidates_16):
// every stop, and in ASCII text blanks and digits too.
inline std::uint64_t text_stop_candidates(const char* p, std::size_t n) {
    if (n == 64) {
        const auto in_16 = [p](int at) {
            return static_cast<std::uint64_t>(detail::text_stop_candidates_16(p + at)) << at;
        };
        return in_16(0) | in_16(16) | in_16(32) | in_16(48);
    }
    return text_stops(p, n);
}

}  // namespace

TextReader::TextReader(ByteSource& source, std::size_t buffer_bytes, std::size_t first_offset,
                       bool keep_previous)
    : source_(source),
      storage_(new char[keep_previous ? 2 * buffer_bytes : buffer_bytes]),
      buffer_(storage_.get()),
      capacity_(buffer_bytes),
      keep_previous_(keep_previous),
      before_buffer_(first_offset) {}

void TextReader::restart(std::size_t first_offset) {
    pos_ = end_ = 0;
    previous_size_ = 0;
    ended_ = met_end_byte_ = false;
    before_buffer_ = first_offset;
    exact_blocks_ = 0;
    counting_ = false;
    counted_ = line_feeds_ = 0;
}

void TextReader::count_to(std::size_t pos) {
    if (pos <= counted_) return;
    line_feeds_ += static_cast<std::size_t>(std::count(buffer_ + counted_, buffer_ + pos, '\n'));
    counted_ = pos;
}

std::size_t TextReader::line() {
    if (!counting_) return 0;
    count_to(pos_);
    return line_feeds_ + 1;
}

bool TextReader::refill() {
    if (keep_previous_) return refill_keeping_previous();
    if (counting_) count_to(end_);
    counted_ = 0;
    before_buffer_ += end_;
    pos_ = end_ = 0;
    if (ended_) return false;
    end_ = source_.read(buffer_, capacity_);
    if (end_ == 0) ended_ = true;
    return end_ != 0;
}

// The two halves of the storage take turns: the next read goes into the
// other, and only a read that brought bytes makes the current one the one
// before, so that at the end both last reads are still held.
bool TextReader::refill_keeping_previous() {
    if (ended_) return false;
    char* const other = buffer_ == storage_.get() ? storage_.get() + capacity_ : storage_.get();
    const std::size_t got = source_.read(other, capacity_);
    if (got == 0) {
        ended_ = true;
        return false;
    }
    if (counting_) count_to(end_);
    counted_ = 0;
    previous_ = buffer_;
    previous_size_ = end_;
    previous_at_ = before_buffer_;
    buffer_ = other;
    before_buffer_ += end_;
    pos_ = 0;
    end_ = got;
    return true;
}

// A byte 0x1A ends the text as if the file ended there.
int TextReader::finish() {
    if (counting_) count_to(pos_);
    counted_ = 0;
    before_buffer_ += pos_;
    ended_ = met_end_byte_ = true;
    pos_ = end_ = 0;
    return kEndOfText;
}

bool TextReader::copy_text_slowly(TextWriter& out) {
    for (;;) {
        if (pos_ == end_ && !refill()) return false;
        const char* const end = buffer_ + end_;
        const char* run = buffer_ + pos_;  // not yet written
        // The buffer is looked at 64 bytes at a time; every byte that may
        // stop running text is a bit of the block's mask. At the first that
        // does not, the block's exact mask is made and takes over, and the
        // next kExactBlocks blocks go straight to theirs: text in Shift_JIS
        // rarely gets there, ASCII text with its blanks does in every block.
        for (const char* block = run; block < end;) {
            const std::size_t size =
                std::min<std::size_t>(64, static_cast<std::size_t>(end - block));
            const char* next = block + size;
            std::uint64_t mask;
            if (exact_blocks_ == 0) {
                mask = text_stop_candidates(block, size);
            } else {
                --exact_blocks_;
                mask = text_stops(block, size);
            }
            for (; mask != 0; mask &= mask - 1) {
                const char* const stop = block + __builtin_ctzll(mask);
                switch (*stop) {
                    case '\r':
                        if (stop + 1 < end && stop[1] == '\n') {
                            // CR LF stays in the run as it is; its LF is the
                            // next bit, or the first byte of the next block.
                            if (stop + 1 == next) {
                                ++next;
                            } else {
                                mask &= mask - 1;
                            }
                            continue;
                        }
                        out.write_as_is(run, static_cast<std::size_t>(stop - run));
                        run = stop + 1;  // a carriage return on its own is dropped
                        continue;
                    case '\n':
                        out.write_as_is(run, static_cast<std::size_t>(stop - run));
                        out.write_as_is("\r\n", 2);
                        run = stop + 1;
                        continue;
                    case kMarkupStart:
                    case kEndOfFileByte:
                        out.write_as_is(run, static_cast<std::size_t>(stop - run));
                        if (*stop == kEndOfFileByte) {
                            finish();
                            return false;
                        }
                        pos_ = static_cast<std::size_t>(stop + 1 - buffer_);
                        return true;
                    default:
                        // No stop, so the mask was the cheap one: the exact
                        // mask from here on, which has no such bit again.
                        // This bit stays, for the loop to clear.
                        exact_blocks_ = kExactBlocks;
                        mask &= text_stops(block, size) | (mask & (~mask + 1));
                        continue;
                }
            }
            block = next;
        }
        out.write_as_is(run, static_cast<std::size_t>(end - run));
        pos_ = end_;
    }
}

// A line feed needs room for two bytes.
TextWriter::TextWriter(ByteSink& sink, std::size_t buffer_bytes)
    : sink_(sink), capacity_(std::max<std::size_t>(buffer_bytes, 2)) {
    buffer_.reset(new char[capacity_]);
}

void TextWriter::write(std::string_view bytes) {
    // memchr, not a ByteSet: what is written this way is mostly short
    // (values, trace paths), where memchr still looks at many bytes at once.
    for (;;) {
        const void* const line_feed = std::memchr(bytes.data(), '\n', bytes.size());
        if (line_feed == nullptr) return write_as_is(bytes.data(), bytes.size());
        const auto plain =
            static_cast<std::size_t>(static_cast<const char*>(line_feed) - bytes.data());
        write_as_is(bytes.data(), plain);
        write_as_is("\r\n", 2);
        bytes.remove_prefix(plain + 1);
    }
}

// A long run (a stretch of plain lines), or one larger than the buffer, goes
// out without a copy; a short one that does not fit makes room first.
void TextWriter::write_as_is_slowly(const char* data, std::size_t size) {
    drain();
    if (size >= kDirectWriteBytes || size > capacity_) {
        handed_ += size;
        sink_.write(data, size);
        return;
    }
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
}

void TextWriter::drain() {
    if (used_ == 0) return;
    const std::size_t size = used_;
    used_ = 0;  // a sink that throws leaves nothing to be written twice
    handed_ += size;
    sink_.write(buffer_.get(), size);
}

}  // namespace bookconv
