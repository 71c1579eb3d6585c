/*
 * Writes one line for each failed book and ignores the others. The bare form drops both path and
 * reason, while the batch form adds the reason in parentheses when there is one.
 */
#include "cli/messages.hpp"

namespace bookconv::cli {

void FailureMessages::book_done(const BookEntry& book, const BookResult& result,
                                ConversionObserver*) {
    if (result.outcome != BookOutcome::FAILED) return;
    const std::string_view message = failure_message(result.failure);
    if (bare_) {
        err_.write_line({{message, true}});
    } else if (result.reason.empty()) {
        write_book_line(err_, book.path, message, true);
    } else {
        err_.write_line({{"bookconv: ", false},
                         {book.path, false},
                         {": ", false},
                         {message, true},
                         {" (" + result.reason + ")", false}});
    }
}

}  // namespace bookconv::cli
