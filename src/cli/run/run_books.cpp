#include "cli/run/run_books.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/assets/asset_index.hpp"
#include "cli/books/book_list.hpp"
#include "cli/listeners/book_names.hpp"
#include "cli/listeners/encoding_warning.hpp"
#include "cli/listeners/messages.hpp"
#include "cli/listeners/missing_resources.hpp"
#include "cli/listeners/progress_line.hpp"
#include "cli/listeners/resource_list.hpp"
#include "cli/listeners/summary.hpp"
#include "cli/listeners/verbose.hpp"
#include "cli/report/report.hpp"
#include "cli/run/batch.hpp"
#include "cli/run/run_outputs.hpp"
#include "cli/system/system_paths.hpp"
#include "driver/system/interruptions.hpp"

namespace bookconv::cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitLook = 1;
constexpr int kExitFailure = 2;

// Whether the report, opened, is the very file standard output goes to while
// something else is written there (given as /dev/stdout, say).
bool report_shares_standard_output(const ReportFile& report, const Options& options) {
    if (options.report_on_standard_output() || options.standard_output == StandardOutput::NOTHING)
        return false;
    return is_standard_output(report.file());
}

// Why the run cannot use a standard stream it needs, or "": one that was
// closed when the program started holds a placeholder, which would swallow
// the output or give an empty book.
std::string closed_stream_problem(const Options& options) {
    const StandardOutput owner = options.standard_output;
    if (standard_stream_was_closed(1) && owner != StandardOutput::TRACE &&
        owner != StandardOutput::NOTHING) {
        return "standard output is closed";
    }
    bool reads_input = false;
    for (const std::string& operand : options.operands) reads_input |= operand == kStandardStream;
    for (const FileList& list : options.file_lists) reads_input |= list.path == kStandardStream;
    if (reads_input && standard_stream_was_closed(0)) return "standard input is closed";
    return "";
}

}  // namespace

int run_books(const Options& options, Stream& out, Stream& err) {
    if (const std::string problem = closed_stream_problem(options); !problem.empty()) {
        write_argument_error(err, problem, false);
        return kExitFailure;
    }
    // `bookconv BOOK`: the one-book program, as it always was.
    const bool one_book = !options.any_option && options.operands.size() == 1;
    // The books named in lists join those of the command line, after them.
    std::vector<std::string> operands = options.operands;
    for (const FileList& list : options.file_lists) {
        std::string problem;
        if (!read_file_list(list.path, list.null_separated, operands, problem)) {
            if (problem.empty()) end_by_signal(pending_interruption());
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
    }
    Excludes excludes;
    for (const std::string& glob : options.excludes) {
        std::string problem;
        if (!excludes.add(glob, problem)) {
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
    }
    std::vector<BookEntry> books =
        list_books(operands, options.recursive, existing_outputs(options), excludes);
    OutputCheck outputs = check_outputs(options, books);
    if (!outputs.problem.empty()) {
        write_argument_error(err, outputs.problem, false);
        return kExitFailure;
    }
    // The data folder is read before anything is made: a folder that cannot
    // be read is an argument error like any other.
    std::optional<AssetIndex> assets;
    if (!options.assets.empty()) {
        std::string problem;
        assets = AssetIndex::read(options.assets, problem);
        if (!assets && problem.empty()) end_by_signal(pending_interruption());
        if (!assets) {
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
    }
    unsigned resources_missing = 0;
    Listeners listeners;
    // First of all, so that it is wiped before the others write their last lines.
    ProgressLine* progress = nullptr;
    if (options.progress != Progress::NEVER && !options.quiet &&
        (options.progress == Progress::ALWAYS || is_terminal(2))) {
        const std::uint64_t one_book_bytes = books.size() == 1 ? books.front().size : 0;
        auto line = std::make_unique<ProgressLine>(err, books.size(), one_book_bytes);
        progress = line.get();
        listeners.push_back(std::move(line));
    }
    if (!options.report.empty()) {
        std::string problem;
        std::unique_ptr<ReportFile> report = ReportFile::open(options.report, problem);
        if (!report && problem.empty()) end_by_signal(pending_interruption());
        if (report && report_shares_standard_output(*report, options))
            problem = "the report '" + options.report + "' is standard output, which is taken";
        if (!problem.empty()) {
            write_argument_error(err, problem, false);
            return kExitFailure;
        }
        report->set_messages(err);
        if (assets) report->set_assets(*assets);
        report->begin();
        listeners.push_back(std::move(report));
    }
    listeners.push_back(std::make_unique<FailureMessages>(err, one_book, is_terminal(2)));
    if (!one_book) listeners.push_back(std::make_unique<EncodingWarnings>(err));
    if (assets)
        listeners.push_back(std::make_unique<MissingResources>(err, *assets, resources_missing));
    if (options.verbose) listeners.push_back(std::make_unique<VerboseLines>(err));
    if (options.list)
        listeners.push_back(std::make_unique<ChangedBookList>(out, options.null_separated));
    // A filter (-o -) says nothing unless something goes wrong, as the
    // one-book form.
    if (!options.quiet && !one_book && options.standard_output != StandardOutput::BOOK)
        listeners.push_back(std::make_unique<Summary>(err, options.changes_nothing(),
                                                      assets ? &resources_missing : nullptr));
    if (options.resources) listeners.push_back(std::make_unique<ResourceList>(out));
    int status = run_batch(options, one_book, std::move(books), std::move(outputs.reserved_names),
                           std::move(listeners), out, err,
                           progress != nullptr ? &progress->bytes_read() : nullptr);
    // A resource not found asks for a look, as a book that would change does;
    // a failure says more.
    if (status == kExitSuccess && resources_missing > 0) status = kExitLook;
    // The diff is the run's whole output: one that did not reach standard
    // output is a failure, whatever the books would do.
    if (options.diff) {
        if (const std::string why = out.failure(); !why.empty()) {
            err.write_line({{"bookconv: standard output: ", false},
                            {failure_message(Failure::CannotWrite), true},
                            {" (" + why + ")", false}});
            return kExitFailure;
        }
    }
    return status;
}

}  // namespace bookconv::cli
