// The book scanner: copies running text, recognises markup with a small
// stack-driven state machine over single bytes (the table in scan/grammar.hpp),
// and hands every complete tag to dispatch_tag.
#pragma once

#include <memory>

#include "common/failure.hpp"
#include "common/text_stream.hpp"
#include "tags/dispatch.hpp"

namespace bookconv {

enum class ScanMode {
    // Tags already in the normalised form are recognised straight from the
    // buffer, and those that need no rewriting are copied through as they are.
    FAST,
    // Every byte of markup goes through the state table. The result is the
    // same; this mode is there to prove it.
    TABLE_ONLY,
};

// How a scan ended.
enum class ScanEnd {
    TEXT,      // with the source, in running text: nothing was open
    MARKUP,    // with the source, inside markup (a tag, a comment line, a block)
    END_BYTE,  // at a byte 0x1A, which ends the book wherever it stands
};

struct ScanState;

// A scan that can go on where the last one stopped: a book read in pieces
// (one source after another) comes out as the whole book would, markup open at
// the end of one piece being taken up by the next. What a scanner remembers of
// recent tags is only ever a shortcut: the same bytes make the same output in
// any book, so a scanner may go on to another piece or book. Markup the book
// leaves open at its end is not reported: it is for conversions without an
// observer, and one that throws is not used again.
class BookScanner {
  public:
    explicit BookScanner(ScanMode mode = ScanMode::FAST);
    ~BookScanner();
    BookScanner(const BookScanner&) = delete;
    BookScanner& operator=(const BookScanner&) = delete;

    // Converts what `book` holds into `out`, from the state the last scan left
    // (running text, at first). Throws as scan_book does.
    ScanEnd scan(TextReader& book, ConversionOutput& out);

  private:
    ScanMode mode_;
    std::unique_ptr<ScanState> state_;
};

// Converts the whole book read from `book` into out.book. Throws
// ConversionError(MalformedBook) on markup that cannot be read or written back,
// and lets the failures of the streams through.
void scan_book(TextReader& book, ConversionOutput& out, ScanMode mode = ScanMode::FAST);

}  // namespace bookconv
