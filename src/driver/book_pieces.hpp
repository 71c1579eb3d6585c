// A large book converted on several threads at once. The book is cut into
// pieces after line feeds, and each piece is converted apart, as if it began
// in running text; the pieces' conversions are then written in order. Where a
// piece did not in truth begin in running text (its cut fell inside a tag
// written over several lines, a comment or a block), the piece before it ends
// inside markup: that piece's scan simply goes on over the next pieces, here,
// until it ends in running text at a cut, and the pieces it went over are
// thrown away. The result is byte for byte the conversion of the whole book
// in one go, its trace included, and so is a failure: where the book broke a
// rule, and the conversion up to there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/encoding_look.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

// A book that can be read at any offset, by several threads at once.
class PositionalSource {
  public:
    virtual ~PositionalSource() = default;
    // Reads up to `capacity` bytes at `offset`; fewer only at the book's end,
    // 0 past it. Throws as ByteSource::read does.
    virtual std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset) = 0;
};

struct PieceSettings {
    // Threads converting pieces, beside the one that writes them in order.
    unsigned threads = 2;
    // A piece begins after the first line feed in its stretch of this many
    // bytes; a stretch without one is part of the piece before.
    std::size_t piece_bytes = 320 * 1024;
};

// The threads and pieces for a book of `size` bytes with up to `threads`
// converting threads: no more threads than the book has pieces to keep busy
// (one for every four), and pieces small enough that the slots holding their
// conversions (one more than the threads) take no more memory than five
// pieces of 320 KiB, so that memory does not grow with the threads either.
PieceSettings pieces_for(std::uint64_t size, unsigned threads);

// Where the conversion goes on with stretches of the book's own bytes: a
// piece whose conversion is the book's bytes, as most are in a book converted
// before, is not handed over; the unchanged check knows them equal to the book
// without reading them again.
class BookEcho {
  public:
    virtual ~BookEcho() = default;
    // The conversion goes on with the book's bytes [offset, offset + size).
    virtual void same_as_book(std::uint64_t offset, std::size_t size) = 0;
};

// Converts the book of `size` bytes (its size when it was opened; the last
// piece is read on to the book's end) into `converted` and its trace into
// `trace`, with no observer. Returns what the book's bytes looked like.
// Throws what the conversion of the whole book in one go would throw, once
// `converted` and `trace` have what it would have written before. With
// `echo`, each piece's conversion is compared with the piece as it is made,
// and a piece that is its own conversion goes to `echo` (after `converted`
// is flushed) instead of `converted`.
EncodingSniff convert_in_pieces(PositionalSource& book, std::uint64_t size, TextWriter& converted,
                                TextWriter& trace, const PieceSettings& settings,
                                BookEcho* echo = nullptr);

}  // namespace bookconv
