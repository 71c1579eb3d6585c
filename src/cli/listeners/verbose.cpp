/*
 * Words the outcome of each finished book and writes it beside the book's path. The switch names
 * each outcome and has no default.
 */
#include "cli/listeners/verbose.hpp"

namespace bookconv::cli {

void VerboseLines::book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) {
    std::string line;
    switch (result.outcome) {
        case BookOutcome::CONVERTED:
            line = "converted";
            break;
        case BookOutcome::UNCHANGED:
            line = "unchanged";
            break;
        case BookOutcome::WOULD_CHANGE:
            line = "would change";
            break;
        case BookOutcome::FAILED:
            // The kept work file is named here too, so the line alone tells where to find it.
            line =
                result.work_file.empty() ? "failed" : "failed, work file kept: " + result.work_file;
            break;
        // An interrupted book gets no line at all.
        case BookOutcome::INTERRUPTED:
            return;
    }
    write_book_line(err_, book.path, line, false);
}

}  // namespace bookconv::cli
