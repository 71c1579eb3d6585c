/*
 * Turns the look recorded in a book's result into a phrase, and book_done writes that phrase as a
 * line on standard error. An empty phrase means there is nothing to warn about.
 */
#include "cli/listeners/encoding_warning.hpp"

#include <string>

namespace bookconv::cli {

std::string_view encoding_warning(EncodingLook look) {
    switch (look) {
        case EncodingLook::SHIFT_JIS:
            return "";
        case EncodingLook::UTF8_BOM:
            return "looks like UTF-8 (it begins with a byte-order mark), not Shift_JIS";
        case EncodingLook::UTF8_TEXT:
            return "looks like UTF-8 (all its text is valid UTF-8), not Shift_JIS";
    }
    // Reached only by a value outside the three cases; being empty, it keeps book_done silent.
    return "";
}

void EncodingWarnings::book_done(const BookEntry& book, const BookResult& result,
                                 ConversionObserver*) {
    // A failed book has its own message; what it looked like is beside the point.
    if (result.outcome == BookOutcome::FAILED) return;
    const std::string_view warning = encoding_warning(result.encoding);
    if (warning.empty()) return;
    write_book_line(err_, book.path, std::string(warning) + "; read as Shift_JIS all the same",
                    false);
}

}  // namespace bookconv::cli
