/*
 * Remembers the path of each failed book as it is reported and writes nothing until run_done,
 * which names them again and then builds the line of counts from the tally. That keeps the result
 * at the end, below the messages of the single books.
 */
#include "cli/listeners/summary.hpp"

#include <string>

namespace bookconv::cli {

void Summary::book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) {
    if (result.outcome == BookOutcome::FAILED) failed_.push_back(book.path);
}

bool Summary::run_done(const Tally& tally) {
    for (const std::string& book : failed_) err_.write_line({{"failed: ", false}, {book, false}});
    const unsigned books = tally.books();
    std::string line = std::to_string(books) + (books == 1 ? " book: " : " books: ");
    if (check_) {
        line += std::to_string(tally.would_change) + " would change, ";
    } else {
        line += std::to_string(tally.converted) + " converted, ";
    }
    line +=
        std::to_string(tally.unchanged) + " unchanged, " + std::to_string(tally.failed) + " failed";
    if (resources_missing_ != nullptr) {
        // Read through the pointer only now, because the count may still grow while books are
        // being done.
        const unsigned missing = *resources_missing_;
        line += ", " + std::to_string(missing) +
                (missing == 1 ? " resource missing" : " resources missing");
    }
    // The status says 2 for an output lost too: the last line says why.
    if (tally.unwritten_outputs > 0)
        line += ", " + std::to_string(tally.unwritten_outputs) +
                (tally.unwritten_outputs == 1 ? " output" : " outputs") + " not written";
    // Last of all, so the counts stand below the "failed:" lines.
    err_.write_line({{line, false}});
    return true;
}

}  // namespace bookconv::cli
