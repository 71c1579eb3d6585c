#include "cli/batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/book_list.hpp"
#include "cli/report.hpp"
#include "driver/convert_book.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"

namespace bookconv::cli {
namespace {
namespace fs = std::filesystem;

constexpr int kExitSuccess = 0;
constexpr int kExitWouldChange = 1;
constexpr int kExitFailure = 2;

// With --follow-symlinks the target of a link is converted in its own place
// and the link stays; otherwise the link itself is replaced.
std::string book_path(const std::string& operand, bool follow_symlinks) {
    if (!follow_symlinks) return operand;
    char* resolved = ::realpath(operand.c_str(), nullptr);
    if (resolved == nullptr) return operand;  // opening it will say what is wrong
    std::string path(resolved);
    std::free(resolved);
    return path;
}

struct Tally {
    std::atomic<unsigned> converted{0}, unchanged{0}, would_change{0}, failed{0};
};

class Batch {
  public:
    Batch(const Options& options, Stream& out, Stream& err)
        : options_(options), out_(out), err_(err) {}

    int run() {
        books_ = list_books(options_.operands, options_.recursive);
        if (!open_report()) return kExitFailure;
        const unsigned workers =
            std::min<unsigned>(options_.jobs, static_cast<unsigned>(books_.size()));
        if (workers <= 1) {
            work();
        } else {
            std::vector<std::thread> threads;
            for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
            for (std::thread& thread : threads) thread.join();
        }
        // Every book replaced is durable before the run reports or ends.
        directory_syncs_.sync_all();
        // A held signal stays pending until the run ends by it.
        if (const int signal = pending_interruption()) end_by_signal(signal);
        if (report_fd_ >= 0) finish_report();  // a report that fails counts in the summary
        if (!options_.quiet) summarise();
        if (options_.resources) list_resources();
        if (tally_.failed > 0) return kExitFailure;
        return tally_.would_change > 0 ? kExitWouldChange : kExitSuccess;
    }

  private:
    // Standard output carries the trace unless it carries something else.
    bool trace_shown() const {
        return !options_.quiet && !options_.list && !options_.check && options_.report != "-" &&
               !options_.resources;
    }
    bool observed() const { return !options_.report.empty() || options_.resources; }

    bool open_report() {
        if (options_.report.empty()) return true;
        if (options_.report == "-") {
            report_fd_ = STDOUT_FILENO;
            return true;
        }
        report_fd_ =
            ::open(options_.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (report_fd_ >= 0) return true;
        say(options_.report, failure_message(Failure::CannotWrite), true);
        return false;
    }

    void write_report(const std::string& line) {
        const std::string text = line + "\n";
        if (!write_all(report_fd_, text.data(), text.size())) report_failed_ = true;
    }

    void finish_report() {
        const unsigned total =
            tally_.converted + tally_.unchanged + tally_.would_change + tally_.failed;
        write_report(summary_line(
            {total, tally_.converted, tally_.unchanged, tally_.would_change, tally_.failed}));
        if (report_fd_ != STDOUT_FILENO && ::close(report_fd_) != 0) report_failed_ = true;
        if (report_failed_) {
            ++tally_.failed;
            say(options_.report, failure_message(Failure::CannotWrite), true);
        }
    }

    void list_resources() {
        std::sort(resource_paths_.begin(), resource_paths_.end());
        resource_paths_.erase(std::unique(resource_paths_.begin(), resource_paths_.end()),
                              resource_paths_.end());
        for (const std::string& path : resource_paths_) out_.write_line({{path, true}});
    }

    // Where the conversion of a book goes: in place, -o, or below --output-dir.
    std::string output_of(const BookEntry& entry) {
        if (!options_.output.empty()) return options_.output;
        if (options_.output_dir.empty()) return "";
        const fs::path target = fs::path(options_.output_dir) / entry.relative;
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);  // opening it will tell
        return target.string();
    }
    bool streamed() const { return options_.jobs <= 1; }

    void work() {
        for (;;) {
            if (pending_interruption() != 0) return;
            const std::size_t index = next_.fetch_add(1);
            if (index >= books_.size()) return;
            convert(books_[index]);
        }
    }

    void convert(const BookEntry& entry) {
        BookResult result;
        std::string trace_text;
        BookReport observer;
        if (entry.failure) {
            result.failure = *entry.failure;
        } else {
            BookRequest request{book_path(entry.path, options_.follow_symlinks), options_.check,
                                &directory_syncs_, output_of(entry),
                                observed() ? &observer : nullptr};
            if (!trace_shown()) {
                DiscardingSink nowhere;
                TextWriter trace(nowhere, 64);
                result = convert_book(request, trace);
            } else if (streamed()) {
                TraceStreamSink to_stdout(out_);
                TextWriter trace(to_stdout);
                result = convert_book(request, trace);
            } else {
                // Held back, so that the trace of a book comes out in one piece.
                StringSink held;
                TextWriter trace(held);
                result = convert_book(request, trace);
                trace_text = std::move(held.bytes);
            }
        }
        if (result.outcome == BookOutcome::INTERRUPTED) return;  // the signal stays pending
        const std::lock_guard<std::mutex> lock(report_mutex_);
        if (!trace_text.empty()) out_.write_sjis(trace_text);
        if (report_fd_ >= 0) write_report(observer.line_for(entry.path, result));
        if (options_.resources && result.outcome != BookOutcome::FAILED) {
            resource_paths_.insert(resource_paths_.end(), observer.resource_paths().begin(),
                                   observer.resource_paths().end());
        }
        report(entry.path, result);
    }

    void report(const std::string& path, const BookResult& result) {
        const std::string_view name = path;
        switch (result.outcome) {
            case BookOutcome::CONVERTED:
                ++tally_.converted;
                if (options_.verbose) say(name, "converted");
                if (options_.list) listed(name);
                break;
            case BookOutcome::UNCHANGED:
                ++tally_.unchanged;
                if (options_.verbose) say(name, "unchanged");
                break;
            case BookOutcome::WOULD_CHANGE:
                ++tally_.would_change;
                if (options_.verbose) say(name, "would change");
                if (options_.list) listed(name);
                break;
            case BookOutcome::FAILED:
                ++tally_.failed;
                say(name, failure_message(result.failure), true);
                if (options_.verbose) {
                    say(name, result.work_file.empty()
                                  ? "failed"
                                  : "failed, work file kept: " + result.work_file);
                }
                break;
            case BookOutcome::INTERRUPTED:
                break;
        }
    }

    // `bookconv: NAME: WHAT` on standard error; `what` is Shift_JIS text when
    // `sjis`, else ASCII. Also names a report file that failed.
    void say(std::string_view name, std::string_view what, bool sjis = false) {
        err_.write_line({{"bookconv: ", false}, {name, false}, {": ", false}, {what, sjis}});
    }

    void listed(std::string_view name) {
        std::string line(name);
        line += options_.null_separated ? '\0' : '\n';
        out_.write_raw(line);
    }

    void summarise() {
        const unsigned total =
            tally_.converted + tally_.unchanged + tally_.would_change + tally_.failed;
        std::string line = std::to_string(total) + (total == 1 ? " book: " : " books: ");
        if (options_.check) {
            line += std::to_string(tally_.would_change) + " would change, ";
        } else {
            line += std::to_string(tally_.converted) + " converted, ";
        }
        line += std::to_string(tally_.unchanged) + " unchanged, " + std::to_string(tally_.failed) +
                " failed";
        err_.write_line({{line, false}});
    }

    const Options& options_;
    Stream& out_;
    Stream& err_;
    std::vector<BookEntry> books_;
    std::atomic<std::size_t> next_{0};
    std::mutex report_mutex_;
    Tally tally_;
    DirectorySyncs directory_syncs_;
    int report_fd_ = -1;
    bool report_failed_ = false;
    std::vector<std::string> resource_paths_;
};

// `bookconv BOOK`: the one-book program, as it always was.
int run_one_book(const std::string& path, Stream& out, Stream& err) {
    TraceStreamSink to_stdout(out);
    TextWriter trace(to_stdout);
    const BookResult result = convert_book(BookRequest{path, false}, trace);
    if (const int signal = pending_interruption()) end_by_signal(signal);  // interrupted, or late
    if (result.outcome != BookOutcome::FAILED) return kExitSuccess;
    err.write_line({{failure_message(result.failure), true}});
    return kExitFailure;
}

}  // namespace

int run_books(const Options& options, Stream& out, Stream& err) {
    if (!options.any_option && options.operands.size() == 1) {
        return run_one_book(options.operands.front(), out, err);
    }
    return Batch(options, out, err).run();
}

}  // namespace bookconv::cli
