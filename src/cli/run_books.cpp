/*
 * Puts a run together from the options and hands it to run_batch. The operands and the lists of
 * books become one list, the outputs are checked against it, the report is opened and the
 * listeners are gathered. The order matters: the report is opened only once check_outputs has
 * found no problem, so a run refused there has not touched the file at the report's path.
 */
#include "cli/run_books.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch.hpp"
#include "cli/book_list.hpp"
#include "cli/book_names.hpp"
#include "cli/encoding_warning.hpp"
#include "cli/messages.hpp"
#include "cli/report.hpp"
#include "cli/resource_list.hpp"
#include "cli/run_outputs.hpp"
#include "cli/summary.hpp"
#include "cli/system_paths.hpp"
#include "cli/verbose.hpp"
#include "driver/interruptions.hpp"

namespace bookconv::cli {
namespace {

constexpr int kExitFailure = 2;

// Whether the report, opened, is the very file standard output goes to while
// something else is written there (given as /dev/stdout, say).
bool report_shares_standard_output(const ReportFile& report, const Options& options) {
    // A report that owns standard output has nothing to clash with, nor has one in a run that
    // writes nothing there.
    if (options.report_on_standard_output() || options.standard_output == StandardOutput::NOTHING)
        return false;
    return is_standard_output(report.file());
}

}  // namespace

int run_books(const Options& options, Stream& out, Stream& err) {
    // `bookconv BOOK`: the one-book program, as it always was.
    const bool one_book = !options.any_option && options.operands.size() == 1;
    // The books named in lists join those of the command line, after them.
    std::vector<std::string> operands = options.operands;
    for (const FileList& list : options.file_lists) {
        // Declared afresh for each list, so that a message never carries over from the list
        // before.
        std::string problem;
        if (!read_file_list(list.path, list.null_separated, operands, problem)) {
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
    }
    std::vector<BookEntry> books =
        list_books(operands, options.recursive, existing_outputs(options), options.excludes);
    OutputCheck outputs = check_outputs(options, books);
    if (!outputs.problem.empty()) {
        write_argument_error(err, outputs.problem, false);
        return kExitFailure;
    }
    Listeners listeners;
    if (!options.report.empty()) {
        std::string problem;
        std::unique_ptr<ReportFile> report = ReportFile::open(options.report, problem);
        // No report and no message means the opening was interrupted. end_by_signal must not
        // return here: with an empty problem, the null report would be used below.
        if (!report && problem.empty()) end_by_signal(pending_interruption());
        // Asked only after the opening, since the comparison is of the open file and not of its
        // path.
        if (report && report_shares_standard_output(*report, options))
            problem = "the report '" + options.report + "' is standard output, which is taken";
        if (!problem.empty()) {
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
        report->set_messages(err);
        report->begin();
        listeners.push_back(std::move(report));
    }
    listeners.push_back(std::make_unique<FailureMessages>(err, one_book, is_terminal(2)));
    if (!one_book) listeners.push_back(std::make_unique<EncodingWarnings>(err));
    if (options.verbose) listeners.push_back(std::make_unique<VerboseLines>(err));
    if (options.list)
        listeners.push_back(std::make_unique<ChangedBookList>(out, options.null_separated));
    // A filter (-o -) says nothing unless something goes wrong, as the
    // one-book form.
    if (!options.quiet && !one_book && options.standard_output != StandardOutput::BOOK)
        listeners.push_back(std::make_unique<Summary>(err, options.changes_nothing()));
    if (options.resources) listeners.push_back(std::make_unique<ResourceList>(out));
    // Both books and the reserved names are moved away here, so nothing after this call may use
    // them.
    return run_batch(options, one_book, std::move(books), std::move(outputs.reserved_names),
                     std::move(listeners), out);
}

}  // namespace bookconv::cli
