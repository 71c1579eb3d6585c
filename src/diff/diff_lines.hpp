// The lines of one side of a diff: read from its source into a buffer that
// holds any line up to the long-line limit whole, and, while the two sides
// differ, a window of lines loaded ahead of the head to look for the next line
// both have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_stream.hpp"
#include "diff/unified_diff.hpp"

namespace bookconv::diff {

enum class LineKind {
    LINE,  // a line held in a buffer
    LONG,  // a line longer than the limit, only ever streamed
    END,   // no more lines
};

// The lines of one side, read from its source into a buffer that holds any
// line up to the long-line limit whole.
class LineReader {
  public:
    LineReader(ByteSource& source, std::size_t long_line_bytes)
        : source_(source),
          long_(long_line_bytes),
          capacity_(2 * long_line_bytes),
          size_(std::min<std::size_t>(capacity_, kFirstBufferBytes)),
          buffer_(new char[size_]) {}

    struct Peek {
        LineKind kind;
        std::string_view content;  // valid until the reader is used again
        bool lf;
    };

    // The next line, not consumed.
    Peek peek() {
        for (;;) {
            const std::size_t held = end_ - pos_;
            if (scanned_ < held) {
                const void* lf =
                    std::memchr(buffer_.get() + pos_ + scanned_, '\n', held - scanned_);
                if (lf != nullptr) {
                    const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) -
                                                                 (buffer_.get() + pos_));
                    if (length > long_) return {LineKind::LONG, {}, true};
                    scanned_ = length;
                    peeked_ = length + 1;
                    return {LineKind::LINE, {buffer_.get() + pos_, length}, true};
                }
                scanned_ = held;
            }
            if (held > long_) return {LineKind::LONG, {}, false};
            if (ended_) {
                if (held == 0) return {LineKind::END, {}, false};
                peeked_ = held;
                return {LineKind::LINE, {buffer_.get() + pos_, held}, false};
            }
            fill();
        }
    }

    // Takes the line peek() gave.
    void consume() {
        pos_ += peeked_;
        scanned_ = 0;
        peeked_ = 0;
    }

    // Hands the content of the line peek() called long to `piece`, in
    // pieces, and takes it with its line feed; returns whether it had one.
    template <typename Piece>
    bool stream_long(Piece&& piece) {
        for (;;) {
            const std::size_t held = end_ - pos_;
            const char* const begin = buffer_.get() + pos_;
            if (const void* lf = std::memchr(begin, '\n', held)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
                piece(std::string_view(begin, length));
                pos_ += length + 1;
                scanned_ = 0;
                return true;
            }
            if (held > 0) piece(std::string_view(begin, held));
            pos_ = end_;
            scanned_ = 0;
            if (ended_) return false;
            fill();
        }
    }

  private:
    // Moves the bytes not yet taken to the front and reads more after them.
    // The buffer starts small, as most books are, and doubles while a line
    // that is not yet long fills it.
    void fill() {
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == size_) {
            const std::size_t grown = std::min(capacity_, 2 * size_);
            std::unique_ptr<char[]> larger(new char[grown]);
            std::memcpy(larger.get(), buffer_.get(), end_);
            buffer_ = std::move(larger);
            size_ = grown;
        }
        const std::size_t got = source_.read(buffer_.get() + end_, size_ - end_);
        if (got == 0) ended_ = true;
        end_ += got;
    }

    ByteSource& source_;
    const std::size_t long_;
    static constexpr std::size_t kFirstBufferBytes = 16 * 1024;
    const std::size_t capacity_;  // more than long_: a line not yet long always has room
    std::size_t size_;            // of the buffer now, up to capacity_
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from pos_ known to hold no line feed
    std::size_t peeked_ = 0;
    bool ended_ = false;
};

struct Line {
    std::string content;
    std::size_t hash;
    bool lf;
};

inline bool same(const Line& a, const Line& b) {
    return a.hash == b.hash && a.lf == b.lf && a.content == b.content;
}

// One side of the diff: its lines as they come, and those loaded ahead of it
// while a difference is looked into, within the window's limits.
class Side {
  public:
    Side(ByteSource& source, const DiffLimits& limits)
        : reader_(source, limits.long_line_bytes), limits_(limits) {}

    struct Head {
        LineKind kind;
        std::string_view content;  // valid until the side is used again
        bool lf;
    };
    Head head() {
        if (!ahead_.empty()) return {LineKind::LINE, ahead_.front().content, ahead_.front().lf};
        const LineReader::Peek peek = reader_.peek();
        return {peek.kind, peek.content, peek.lf};
    }
    // Takes the head, a LINE.
    void pop() {
        if (ahead_.empty()) {
            reader_.consume();
            return;
        }
        bytes_ -= ahead_.front().content.size();
        ahead_.pop_front();
    }

    // Loads lines ahead until `wanted` are, or the window is full, or a long
    // line or the end comes; returns how many are loaded.
    std::size_t load(std::size_t wanted) {
        wanted = std::min(wanted, limits_.window_lines);
        while (ahead_.size() < wanted) {
            const LineReader::Peek peek = reader_.peek();
            if (peek.kind != LineKind::LINE) break;
            if (!ahead_.empty() && bytes_ + peek.content.size() > limits_.window_bytes) break;
            ahead_.push_back(
                {std::string(peek.content), std::hash<std::string_view>{}(peek.content), peek.lf});
            bytes_ += peek.content.size();
            reader_.consume();
        }
        return ahead_.size();
    }
    const Line& operator[](std::size_t k) const { return ahead_[k]; }
    // Whether the lines loaded are followed by a long line.
    bool cut_by_long() { return reader_.peek().kind == LineKind::LONG; }

    // Streams the head, a LONG line; returns whether it ended with a line feed.
    template <typename Piece>
    bool stream_long(Piece&& piece) {
        return reader_.stream_long(piece);
    }

  private:
    LineReader reader_;
    const DiffLimits& limits_;
    std::deque<Line> ahead_;
    std::size_t bytes_ = 0;
};

}  // namespace bookconv::diff
