// A book converted in pieces on several threads (driver/book_pieces.hpp) held
// against the same book converted in one go: the same bytes, the same trace,
// the same failure at the same offset with the same reason and the same output
// before it, and the same look of its encoding. For the tests of the pieces
// and the fuzz target that tries them on any book and any cuts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/encoding_look.hpp"
#include "common/failure.hpp"
#include "common/text_stream.hpp"
#include "driver/book_pieces.hpp"

namespace bookconv::testing {

// A book in memory, readable at any offset from any thread.
class MemoryBook : public PositionalSource {
  public:
    explicit MemoryBook(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset) override;

  private:
    std::string_view bytes_;
};

// What a conversion made and how it ended.
struct PieceOutcome {
    std::string book;
    std::string trace;
    std::optional<Failure> failure;
    std::optional<std::uint64_t> offset;
    std::string reason;
    EncodingLook look = EncodingLook::SHIFT_JIS;
};

// The book converted by scan_book in one go, and its bytes' look.
PieceOutcome in_one_go(std::string_view bytes);
// The book converted in pieces; into `book_sink` rather than the outcome's
// book when one is given (a sink that fails, say). With `echo`, the pieces
// that are their own conversion are handed over as the book's bytes, which
// are then read from the book and written in their place.
PieceOutcome in_pieces(PositionalSource& source, std::uint64_t size, const PieceSettings& settings,
                       ByteSink* book_sink = nullptr, bool echo = false);
PieceOutcome in_pieces(std::string_view bytes, const PieceSettings& settings, bool echo = false);

// Empty when the conversion in pieces is the one in one go, otherwise what
// differs, and where in the output. A failed conversion has no look of its
// encoding; a book's look is that of its bytes up to a 0x1A.
std::string pieces_difference(const PieceOutcome& pieces, const PieceOutcome& whole);
std::string pieces_difference(std::string_view bytes, const PieceSettings& settings,
                              bool echo = false);

// A fuzzer's input read as a book and the cuts to make in it. The first byte
// holds the threads (1 to 4, its two low bits) and whether the rest is a
// book's bytes or the choices that make a book (testing/generated_book.hpp,
// its third bit); its fourth bit and the second byte the size of a piece, 1
// to 512 bytes, so that cuts fall at nearly every line feed or every few
// lines; its fifth bit whether the pieces that are their own conversion are
// handed over as the book's bytes. An input too short for them reads as zeros.
struct PiecesInput {
    PieceSettings settings;
    std::string book;
    bool echo = false;
};
PiecesInput pieces_input(std::string_view input);

}  // namespace bookconv::testing
