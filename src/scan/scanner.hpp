// The book scanner: copies running text, recognises markup with a small
// stack-driven state machine over single bytes (the table in scan/grammar.hpp),
// and hands every complete tag to dispatch_tag.
#pragma once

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

// Converts the whole book read from `book` into out.book. Throws
// ConversionError(MalformedBook) on markup that cannot be read or written back,
// and lets the failures of the streams through.
void scan_book(TextReader& book, ConversionOutput& out, ScanMode mode = ScanMode::FAST);

}  // namespace bookconv
