/*
 * Words the errors of the command line and of failed books. The form depends on whether a script
 * or a person reads it: the fixed message comes first or alone, and reason, place and work file
 * are added around it.
 */
#include "cli/listeners/messages.hpp"

#include <string>

#include "cli/system/system_paths.hpp"

namespace bookconv::cli {
namespace {

// "BOOK" or "BOOK:LINE".
std::string where(const BookEntry& book, const BookResult& result) {
    std::string place = book.path;
    if (result.line != 0) {
        place += ':';
        place += std::to_string(result.line);
    }
    return place;
}

// Begins with "; " so that it can follow a reason directly; book_done removes that where no reason
// comes before it.
std::string work_file_kept(const BookResult& result) {
    if (result.work_file.empty()) return "";
    std::string kept = "; work file kept: ";
    kept += result.work_file;
    return kept;
}

}  // namespace

void write_argument_error(Stream& err, const std::string& problem, bool bare) {
    err.write_line({{failure_message(Failure::BadArguments), true}});
    if (bare && !is_terminal(2)) return;
    err.write_line({{"bookconv: " + problem, false}});
    err.write_line({{"Try 'bookconv --help'.", false}});
}

void FailureMessages::book_done(const BookEntry& book, const BookResult& result,
                                ConversionObserver*) {
    if (result.outcome != BookOutcome::FAILED) return;
    const std::string_view message = failure_message(result.failure);
    const std::string reason = result.reason.empty() ? "" : " (" + result.reason + ")";
    if (!bare_) {
        err_.write_line({{"bookconv: ", false},
                         {where(book, result), false},
                         {": ", false},
                         {message, true},
                         {reason, false},
                         {work_file_kept(result), false}});
        return;
    }
    // Scripts read the one-book form's single line; people at a terminal
    // get the detail too.
    err_.write_line({{message, true}});
    std::string detail = result.reason;
    detail += work_file_kept(result);
    // With no reason the detail would start with the separator: "; work file kept: test3.txt"
    // becomes "work file kept: test3.txt".
    if (detail.starts_with("; ")) detail.erase(0, 2);
    // A known line number is worth the second line even when the detail is empty.
    if (detail_line_ && (!detail.empty() || result.line != 0)) {
        err_.write_line(
            {{"bookconv: ", false}, {where(book, result), false}, {": ", false}, {detail, false}});
    }
}

}  // namespace bookconv::cli
