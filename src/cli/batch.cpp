#include "cli/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/book_list.hpp"
#include "cli/book_names.hpp"
#include "cli/messages.hpp"
#include "cli/report.hpp"
#include "cli/resource_list.hpp"
#include "cli/run_listener.hpp"
#include "cli/summary.hpp"
#include "cli/verbose.hpp"
#include "driver/convert_book.hpp"
#include "driver/interruptions.hpp"

namespace bookconv::cli {
namespace {
namespace fs = std::filesystem;

constexpr int kExitSuccess = 0;
constexpr int kExitWouldChange = 1;
constexpr int kExitFailure = 2;

using Listeners = std::vector<std::unique_ptr<RunListener>>;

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

// One observer that tells several.
class ObserverFanOut : public ConversionObserver {
  public:
    void add(ConversionObserver* observer) { observers_.push_back(observer); }
    // The one observer to give a conversion: none, the only one, or all.
    ConversionObserver* as_one() {
        if (observers_.size() <= 1) return observers_.empty() ? nullptr : observers_.front();
        return this;
    }
    void at_line(std::size_t line) override {
        for (ConversionObserver* o : observers_) o->at_line(line);
    }
    void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                 std::string_view to) override {
        for (ConversionObserver* o : observers_) o->changed(tag, attribute, from, to);
    }
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override {
        for (ConversionObserver* o : observers_) o->resource(tag, folder, source);
    }
    void dropped_tag(std::string_view name) override {
        for (ConversionObserver* o : observers_) o->dropped_tag(name);
    }
    void dropped_hidden_block(std::size_t bytes) override {
        for (ConversionObserver* o : observers_) o->dropped_hidden_block(bytes);
    }
    void left_open(OpenMarkup what, std::string_view name) override {
        for (ConversionObserver* o : observers_) o->left_open(what, name);
    }

  private:
    std::vector<ConversionObserver*> observers_;
};

class Batch {
  public:
    Batch(const Options& options, bool one_book, Listeners listeners, Stream& out)
        : options_(options), one_book_(one_book), listeners_(std::move(listeners)), out_(out) {}

    int run() {
        books_ = list_books(options_.operands, options_.recursive);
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
        bool written = true;
        for (const auto& listener : listeners_) written &= listener->run_done(tally_);
        if (tally_.failed > 0 || !written) return kExitFailure;
        return tally_.would_change > 0 ? kExitWouldChange : kExitSuccess;
    }

  private:
    void work() {
        for (;;) {
            if (pending_interruption() != 0) return;
            const std::size_t index = next_.fetch_add(1);
            if (index >= books_.size()) return;
            convert(books_[index]);
        }
    }

    // Where the book goes, as the options say.
    BookRequest request_for(const BookEntry& entry) {
        BookRequest request{book_path(entry.path, options_.follow_symlinks)};
        if (options_.check) {
            request.destination = Destination::nowhere();
        } else if (!options_.output.empty()) {
            request.destination = Destination::to_file(options_.output);
        } else if (!options_.output_dir.empty()) {
            request.destination = Destination::to_file(output_below_dir(entry));
        }
        // The one-book form syncs the book's folder at once, as it always did.
        if (!one_book_) request.directory_syncs = &directory_syncs_;
        return request;
    }

    // DIR/its path below the operand, with the folders it needs.
    std::string output_below_dir(const BookEntry& entry) const {
        const fs::path target = fs::path(options_.output_dir) / entry.relative;
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);  // opening it will tell
        return target.string();
    }

    void convert(const BookEntry& entry) {
        std::vector<std::unique_ptr<ConversionObserver>> observed;
        ObserverFanOut fan_out;
        for (const auto& listener : listeners_) {
            observed.push_back(listener->observe(entry));
            if (observed.back()) fan_out.add(observed.back().get());
        }
        BookResult result;
        StringSink held;  // the trace of a book converted beside others, written in one piece
        if (entry.failure) {
            result.failure = *entry.failure;
        } else {
            BookRequest request = request_for(entry);
            request.observer = fan_out.as_one();
            TraceStreamSink to_stdout(out_);
            if (options_.standard_output == StandardOutput::TRACE)
                request.trace = options_.jobs <= 1 ? static_cast<ByteSink*>(&to_stdout) : &held;
            result = convert_book(request);
        }
        if (result.outcome == BookOutcome::INTERRUPTED) return;  // the signal stays pending
        const std::lock_guard<std::mutex> lock(done_mutex_);
        if (!held.bytes.empty()) out_.write_sjis(held.bytes);
        tally_.count(result.outcome);
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            listeners_[i]->book_done(entry, result, observed[i].get());
    }

    const Options& options_;
    const bool one_book_;
    Listeners listeners_;
    Stream& out_;
    std::vector<BookEntry> books_;
    std::atomic<std::size_t> next_{0};
    std::mutex done_mutex_;  // one book is done at a time
    Tally tally_;
    DirectorySyncs directory_syncs_;
};

}  // namespace

int run_books(const Options& options, Stream& out, Stream& err) {
    // `bookconv BOOK`: the one-book program, as it always was.
    const bool one_book = !options.any_option && options.operands.size() == 1;
    Listeners listeners;
    if (!options.report.empty()) {
        std::unique_ptr<ReportFile> report = ReportFile::open(options.report, err);
        if (!report) return kExitFailure;
        listeners.push_back(std::move(report));
    }
    listeners.push_back(std::make_unique<FailureMessages>(err, one_book));
    if (options.verbose) listeners.push_back(std::make_unique<VerboseLines>(err));
    if (options.list)
        listeners.push_back(std::make_unique<ChangedBookList>(out, options.null_separated));
    if (!options.quiet && !one_book)
        listeners.push_back(std::make_unique<Summary>(err, options.check));
    if (options.resources) listeners.push_back(std::make_unique<ResourceList>(out));
    return Batch(options, one_book, std::move(listeners), out).run();
}

}  // namespace bookconv::cli
