/*
 * Runs a book through scan_book with one reader and through convert_in_pieces over a positional
 * source, and gathers both results in the same form so they can be compared field by field. A
 * ConversionError ends a conversion but not the comparison: its details are kept, and the writers
 * are still flushed so that output made before the failure counts too. Raw fuzzer bytes can be
 * turned into the book and the settings for such a comparison.
 */
#include "testing/piece_properties.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "scan/scanner.hpp"
#include "testing/generated_book.hpp"
#include "testing/memory_stream.hpp"

namespace bookconv::testing {
namespace {

void keep_failure(const ConversionError& error, PieceOutcome& outcome) {
    outcome.failure = error.failure();
    outcome.offset = error.offset();
    outcome.reason = error.reason();
}

// Where two outputs part, as "at byte N of M and K".
std::string first_difference(std::string_view a, std::string_view b) {
    // With both ends given, the search stops at the shorter output: "abc" against "abcd" parts at
    // byte 3, the length of the shorter one.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "at byte " + std::to_string(at.first - a.begin()) + " (" + std::to_string(a.size()) +
           " bytes in pieces, " + std::to_string(b.size()) + " in one go)";
}

// The book's own bytes written where a piece is its own conversion.
class EchoToWriter : public BookEcho {
  public:
    EchoToWriter(PositionalSource& book, TextWriter& out) : book_(book), out_(out) {}
    void same_as_book(std::uint64_t offset, std::size_t size) override {
        std::string bytes(size, '\0');
        // Cut to what was really read, so that a range running past the book's end adds no zero
        // bytes to the output.
        bytes.resize(book_.read_at(bytes.data(), size, offset));
        out_.write_as_is(bytes.data(), bytes.size());
    }

  private:
    PositionalSource& book_;
    TextWriter& out_;
};

std::string failure_text(const PieceOutcome& outcome) {
    if (!outcome.failure) return "none";
    std::string text = "failure " + std::to_string(static_cast<int>(*outcome.failure));
    if (outcome.offset) text += " at " + std::to_string(*outcome.offset);
    return text + " (" + outcome.reason + ")";
}

}  // namespace

std::size_t MemoryBook::read_at(char* buffer, std::size_t capacity, std::uint64_t offset) {
    // Must come before the subtraction below, which would wrap for an offset past the end. With
    // 100 bytes, offset 95 and capacity 16, 5 bytes are copied.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(capacity, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

PieceOutcome in_one_go(std::string_view bytes) {
    MemorySource source(bytes);
    StringSink book, trace;
    TextReader reader(source);
    TextWriter book_writer(book), trace_writer(trace);
    ConversionOutput out{book_writer, trace_writer, nullptr};
    PieceOutcome outcome;
    try {
        scan_book(reader, out);
        // A book's look is known once it is read through, as the program has
        // it: a failed conversion has none, in one go as in pieces.
        EncodingSniff sniff;
        // Skipped when scan_book throws, leaving the look at its SHIFT_JIS default; in_pieces
        // leaves the same default, so two failed conversions agree on it.
        sniff.see(bytes.data(), bytes.size());
        outcome.look = sniff.finish();
    } catch (const ConversionError& error) {
        keep_failure(error, outcome);
    }
    // Flushed outside the try, so also after a failure, and before the sinks' bytes are moved out
    // below.
    book_writer.flush();
    trace_writer.flush();
    outcome.book = std::move(book.bytes);
    outcome.trace = std::move(trace.bytes);
    return outcome;
}

PieceOutcome in_pieces(PositionalSource& source, std::uint64_t size, const PieceSettings& settings,
                       ByteSink* book_sink, bool echo) {
    StringSink book, trace;
    // With a caller's sink the local one stays empty, and so does the outcome's book.
    TextWriter book_writer(book_sink != nullptr ? *book_sink : book), trace_writer(trace);
    // Shares book_writer with the conversion, so echoed bytes go into the same output as the
    // converted text.
    EchoToWriter to_writer(source, book_writer);
    PieceOutcome outcome;
    try {
        outcome.look = convert_in_pieces(source, size, book_writer, trace_writer, settings,
                                         echo ? &to_writer : nullptr)
                           .finish();
    } catch (const ConversionError& error) {
        keep_failure(error, outcome);
    }
    try {
        // An error from this flush is dropped: the outcome keeps what the conversion recorded, and
        // the trace is still flushed.
        book_writer.flush();
    } catch (const ConversionError&) {}
    trace_writer.flush();
    outcome.book = std::move(book.bytes);
    outcome.trace = std::move(trace.bytes);
    return outcome;
}

PieceOutcome in_pieces(std::string_view bytes, const PieceSettings& settings, bool echo) {
    MemoryBook source(bytes);
    return in_pieces(source, bytes.size(), settings, nullptr, echo);
}

std::string pieces_difference(const PieceOutcome& pieces, const PieceOutcome& whole) {
    // Only the first difference is reported, in the order book, trace, failure, look.
    if (pieces.book != whole.book)
        return "the book differs " + first_difference(pieces.book, whole.book);
    if (pieces.trace != whole.trace)
        return "the trace differs " + first_difference(pieces.trace, whole.trace);
    if (pieces.failure != whole.failure || pieces.offset != whole.offset ||
        pieces.reason != whole.reason)
        return "the failure differs: " + failure_text(pieces) + " in pieces, " +
               failure_text(whole) + " in one go";
    if (pieces.look != whole.look)
        return "the look of the encoding differs: " +
               std::to_string(static_cast<int>(pieces.look)) + " in pieces, " +
               std::to_string(static_cast<int>(whole.look)) + " in one go";
    return {};
}

std::string pieces_difference(std::string_view bytes, const PieceSettings& settings, bool echo) {
    return pieces_difference(in_pieces(bytes, settings, echo), in_one_go(bytes));
}

PiecesInput pieces_input(std::string_view input) {
    PiecesInput result;
    const auto first = input.empty() ? 0u : static_cast<unsigned char>(input[0]);
    const auto second = input.size() < 2 ? 0u : static_cast<unsigned char>(input[1]);
    input.remove_prefix(std::min<std::size_t>(input.size(), 2));
    result.settings.threads = 1 + (first & 3u);
    // The leading 1 keeps a piece from being empty. Bytes 0x1D and 0x2C give 2 threads, pieces of
    // 1 + 44 + 256 = 301 bytes, echo on, and a book made from choices.
    result.settings.piece_bytes = 1 + second + 256 * ((first >> 3) & 1u);
    result.echo = (first & 16u) != 0;
    if ((first & 4u) != 0) {
        InputChoices choices(input);
        result.book = generated_book(choices, 16 * 1024);
    } else {
        // Copied, so the result doesn't depend on the input's lifetime.
        result.book = std::string(input);
    }
    return result;
}

}  // namespace bookconv::testing
