// Most books of a scenario that has been converted once are already what a
// conversion makes of them. Their conversion is compared with the book as it
// is produced, and nothing is written for it until the first byte that
// differs: a book whose conversion is the book itself is then left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/text_stream.hpp"
#include "driver/book_pieces.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv {

// Sits between the converted-text writer and the work file. While the
// conversion equals the book, its bytes are only compared with the book's
// (read again through the book's open file); at the first difference the
// equal part, taken from the book, and from then on every byte go to `work`.
// Without a work file (a check), nothing is ever written.
class UnchangedCheck : public ByteSink, public BookEcho {
  public:
    // `work` may be nullptr.
    UnchangedCheck(const FileHandle& book, ByteSink* work);
    void write(const char* data, std::size_t size) override;

    // The conversion is compared with what `reader` (reading the same book
    // from its start, keeping its buffer before the last read) still holds of
    // the book where it has it, instead of reading the book again. Once the
    // two differ the reader is told to stop keeping it.
    void compare_with(TextReader& reader) { reader_ = &reader; }

    // A stretch of the conversion known to be the book's own bytes (a piece
    // that is its own conversion): only counted while the conversion is the
    // book, and read from the book and written once it is not.
    void same_as_book(std::uint64_t offset, std::size_t size) override;

    // Ends a complete conversion: returns whether it is the book byte for
    // byte. When it is not, the work file has been given all of it, the equal
    // part included.
    bool finish();
    // Hands the equal part to the work file, so that after a failure it
    // holds the conversion so far, as if every byte had been written.
    void write_equal_part();

  private:
    // The conversion differs from the book after `equal_bytes`; `then`, what
    // came after them, is written after the equal part.
    void diverge(std::uint64_t equal_bytes, std::string_view then = {});
    void write_equal(std::uint64_t equal_bytes, std::string_view then);

    // The bytes of the book at `offset` to compare `size` bytes with: from the
    // reader where it holds them, else read into the buffer. Fewer only at
    // the book's end.
    std::string_view book_at(std::uint64_t offset, std::size_t size);

    const FileHandle& book_;
    ByteSink* work_;
    TextReader* reader_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // made when first needed
    std::uint64_t compared_ = 0;      // bytes of the conversion found equal to the book
    bool differs_ = false;
};

}  // namespace bookconv
