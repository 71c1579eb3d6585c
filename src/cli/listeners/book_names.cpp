/*
 * Appends LF or NUL to the path before writing, so name and terminator go out in one write_names
 * call.
 */
#include "cli/listeners/book_names.hpp"

namespace bookconv::cli {

void ChangedBookList::book_done(const BookEntry& book, const BookResult& result,
                                ConversionObserver*) {
    if (result.outcome != BookOutcome::CONVERTED && result.outcome != BookOutcome::WOULD_CHANGE)
        return;
    std::string line = book.path;
    line += null_separated_ ? '\0' : '\n';
    out_.write_names(line);
}

}  // namespace bookconv::cli
