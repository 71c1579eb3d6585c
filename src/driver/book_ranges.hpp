// Where a large book is cut into pieces, and one range of it read as a
// stream: a piece's range begins after a line feed and ends after the first
// line feed at or past the next piece's stretch, so that the ranges of the
// pieces, one after the other, are the book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/encoding_look.hpp"
#include "common/text_stream.hpp"
#include "driver/book_pieces.hpp"

namespace bookconv::pieces {

// A range that runs on to the book's end.
constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// Where the pieces are cut. Piece k's stretch is [k * P, (k + 1) * P); the
// piece begins after the first line feed at or after k * P - 1 (so a line
// feed at the stretch's last byte but one cuts right at its start), if that
// line feed lies before the next stretch's. A range of the book that begins
// at a cut in stretch j therefore ends after the first line feed at or after
// (j + 1) * P - 1, which is the next cut there is.
class Cuts {
  public:
    Cuts(std::uint64_t size, std::size_t piece_bytes)
        : piece_bytes_(piece_bytes), count_((size + piece_bytes - 1) / piece_bytes) {}

    std::size_t count() const { return static_cast<std::size_t>(count_); }
    // The piece whose cut `offset` is.
    std::size_t piece_at(std::uint64_t offset) const {
        return static_cast<std::size_t>(offset / piece_bytes_);
    }
    // Where a range that begins in piece k's stretch looks for its end.
    std::uint64_t stop_of(std::size_t piece) const {
        return piece + 1 < count_ ? (piece + 1) * piece_bytes_ - 1 : kNoStop;
    }
    // The first line feed of piece k's stretch is looked for here, up to stop_of(k).
    std::uint64_t search_from(std::size_t piece) const { return piece * piece_bytes_ - 1; }
    // Where a piece's range that has no line feed yet is given up. The last
    // piece, which runs on to the book's end, gets there only if the book
    // has grown since it was cut.
    std::uint64_t give_up_from(std::size_t piece) const {
        return (piece + 1) * piece_bytes_ - 1 + piece_bytes_ / 8;
    }

  private:
    std::uint64_t piece_bytes_;
    std::uint64_t count_;
};

// One range of the book as a stream: from `start` up to and with the first
// line feed at or after `stop_from`, or on to the book's end. A range may be
// given up at `give_up_from`, if it has no line feed by then: it ends there,
// cut short. What it gives is looked at for the signs of UTF-8.
class RangeSource : public ByteSource {
  public:
    explicit RangeSource(PositionalSource& book) : book_(book) {}

    void aim(std::uint64_t start, std::uint64_t stop_from, std::uint64_t give_up_from = kNoStop) {
        at_ = start;
        stop_from_ = stop_from;
        give_up_from_ = give_up_from;
        done_ = at_book_end_ = cut_short_ = false;
        sniff_ = EncodingSniff();
    }

    std::size_t read(char* buffer, std::size_t capacity) override;

    // Where the range ended, once read to its end.
    std::uint64_t end() const { return at_; }
    // Whether it ended with the book rather than at a cut.
    bool at_book_end() const { return at_book_end_; }
    // Whether it was given up before its end.
    bool cut_short() const { return cut_short_; }
    const EncodingSniff& sniff() const { return sniff_; }

  private:
    PositionalSource& book_;
    std::uint64_t at_ = 0;
    std::uint64_t stop_from_ = kNoStop;
    std::uint64_t give_up_from_ = kNoStop;
    bool done_ = false;
    bool at_book_end_ = false;
    bool cut_short_ = false;
    EncodingSniff sniff_;
};

// The cut that begins piece k (k > 0): after the first line feed in
// [search_from, stop), or nothing.
std::optional<std::uint64_t> cut_in(PositionalSource& book, std::uint64_t from, std::uint64_t stop);

}  // namespace bookconv::pieces
