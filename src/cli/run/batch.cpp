#include "cli/run/batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/books/book_list.hpp"
#include "cli/listeners/run_listener.hpp"
#include "cli/run/book_diff.hpp"
#include "cli/run/observer_fan_out.hpp"
#include "cli/run/repeated_entries.hpp"
#include "cli/run/run_outputs.hpp"
#include "cli/system/console.hpp"
#include "cli/system/spill.hpp"
#include "cli/system/system_inputs.hpp"
#include "cli/system/system_paths.hpp"
#include "driver/convert_book.hpp"
#include "driver/system/interruptions.hpp"

namespace bookconv::cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitWouldChange = 1;
constexpr int kExitFailure = 2;

// How far the jobs may run ahead of the book whose turn it is, so that what
// the books finished early hold while they wait stays bounded however many
// books there are: their results, and the work files of those that failed,
// open and not yet named (a descriptor each).
constexpr std::size_t kBooksAhead = 256;
constexpr std::size_t kWorkFilesHeld = 16;

// The most threads one book's conversion takes (a large book's pieces are
// converted on all but one, and written on that one): beyond that the writing
// thread is the bound.
constexpr unsigned kBookThreads = 7;

// With --follow-symlinks the target of a link is converted in its own place
// and the link stays; otherwise the link itself is replaced.
std::string book_path(const std::string& operand, bool follow_symlinks) {
    if (!follow_symlinks) return operand;
    // What cannot be resolved is left as it is: opening it will say why.
    return resolved_path(operand).value_or(operand);
}

// The books that are one file (the same path twice, two spellings, links to
// one file), which are converted one after another in the order of the list,
// never at once: so that any number of jobs gives what one job gives.
std::vector<std::vector<std::size_t>> same_file_groups(const std::vector<BookEntry>& books) {
    std::vector<std::vector<std::size_t>> groups;
    std::map<FileIdentity, std::size_t> group_of;
    for (std::size_t i = 0; i < books.size(); ++i) {
        if (books[i].identity) {
            const auto [it, fresh] = group_of.emplace(*books[i].identity, groups.size());
            if (!fresh) {
                groups[it->second].push_back(i);
                continue;
            }
        }
        groups.push_back({i});
    }
    return groups;
}

// Standard output in writes of 64 KiB: the diffs of many small books go out
// in few writes, each taken with the turn's lock held.
class BufferedOutput : public ByteSink {
  public:
    explicit BufferedOutput(Stream& out) : out_(out) {}
    void write(const char* data, std::size_t size) override {
        bytes_.append(data, size);
        if (bytes_.size() >= kBytes) flush();
    }
    void flush() {
        if (!bytes_.empty()) out_.write_raw(bytes_);
        bytes_.clear();
    }

  private:
    static constexpr std::size_t kBytes = 64 * 1024;
    Stream& out_;
    std::string bytes_;
};

class Batch {
  public:
    Batch(const Options& options, bool one_book, std::vector<BookEntry> books,
          std::set<std::string> reserved_names, Listeners listeners, Stream& out, Stream& err,
          std::atomic<std::uint64_t>* bytes_read)
        : options_(options),
          bytes_read_(bytes_read),
          one_book_(one_book),
          books_(std::move(books)),
          reserved_names_(std::move(reserved_names)),
          listeners_(std::move(listeners)),
          out_(out),
          err_(err),
          waiting_(books_.size()) {
        // A terminal is known as the system knows it (on Windows a console,
        // by GetConsoleMode: isatty there says no yes or no). Colour asked
        // for readies a console for its codes; auto colours none that
        // cannot take them.
        const bool always = options.colour == Colour::ALWAYS;
        if (always || (options.colour == Colour::AUTO && is_terminal(STDOUT_FILENO)))
            diff_style_.colour = takes_colour(STDOUT_FILENO) || always;
        diff_style_.utf8 = out.utf8();
        diff_style_.show_controls = out.shows_controls();
    }

    int run() {
        const std::vector<std::vector<std::size_t>> groups = same_file_groups(books_);
        repeated_of_.assign(books_.size(), {});
        if (options_.changes_nothing()) {
            for (const std::vector<std::size_t>& group : groups) {
                if (group.size() < 2) continue;
                repeated_.push_back(
                    std::make_unique<RepeatedEntries>(books_, group, options_.follow_symlinks));
                for (std::size_t place = 0; place < group.size(); ++place)
                    repeated_of_[group[place]] = {repeated_.back().get(), place};
            }
        }
        const unsigned workers =
            std::min<unsigned>(jobs_for(options_, one_book_, available_processors()),
                               static_cast<unsigned>(groups.size()));
        serial_ = workers <= 1;
        // The processors left over by the jobs go to the books' own threads.
        book_threads_ =
            std::clamp(available_processors() / std::max(1u, workers), 1u, kBookThreads);
        if (workers <= 1) {
            for (std::size_t i = 0; i < books_.size() && pending_interruption() == 0; ++i)
                convert(i);
        } else {
            std::atomic<std::size_t> next{0};
            const auto work = [&] {
                for (std::size_t g; (g = next.fetch_add(1)) < groups.size();) {
                    if (!wait_for_room(groups[g].front())) return;
                    for (const std::size_t i : groups[g]) {
                        if (pending_interruption() != 0) return;
                        convert(i);
                    }
                }
            };
            std::vector<std::thread> threads;
            try {
                for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
            } catch (const std::system_error&) {
                // No more threads may start (a limit on the user's
                // processes): the jobs there are take all the books, or this
                // thread alone does.
            }
            if (threads.empty()) work();
            for (std::thread& thread : threads) thread.join();
        }
        // Every book replaced is durable before the run reports or ends.
        directory_syncs_.sync_all();
        flush_diffs();
        // A held signal stays pending until the run ends by it.
        if (const int signal = pending_interruption()) {
            for (const auto& listener : listeners_) listener->run_ended_by_signal();
            end_by_signal(signal);
        }
        bool written = !untold_;
        for (const auto& listener : listeners_) {
            const bool this_written = listener->run_done(tally_);
            if (!this_written) ++tally_.unwritten_outputs;
            written &= this_written;
        }
        if (untold_)
            err_.write_line({{"bookconv: out of memory: not every book was told of", false}});
        if (tally_.failed > 0 || !written) return kExitFailure;
        return tally_.would_change > 0 ? kExitWouldChange : kExitSuccess;
    }

  private:
    // A book done before its turn: what the listeners will be told of it.
    struct Done {
        BookResult result;
        std::vector<std::unique_ptr<ConversionObserver>> observed;
        std::unique_ptr<Spill> trace;  // held while other books are converted beside it
        std::unique_ptr<Spill> diff;   // shown at its turn, unless the book failed
    };

    BookRequest request_for(const BookEntry& entry) {
        BookRequest request{book_path(entry.path, options_.follow_symlinks)};
        if (options_.check) {
            request.destination = Destination::nowhere();
        } else if (options_.output_on_standard_output()) {
            request.destination = Destination::to_sink(to_standard_output_);
        } else if (!options_.output.empty() || !options_.output_dir.empty()) {
            request.destination = Destination::to_file(output_path(options_, entry));
        }
        // The one-book form syncs the book's folder at once, as it always did.
        if (!one_book_) request.directory_syncs = &directory_syncs_;
        request.reserved_names = &reserved_names_;
        request.threads = book_threads_;
        request.name_kept_work_file_later = true;
        request.bytes_read = bytes_read_;
        return request;
    }

    // Converts one book and tells the listeners of it at its turn. Memory the
    // system will not give, anywhere on the way, fails that book alone.
    void convert(std::size_t index) {
        Done done;
        try {
            done = converted(index);
        } catch (const std::bad_alloc&) {
            done = Done{};
            done.result.failure = Failure::CannotWrite;
            done.result.reason = kOutOfMemory;
        }
        finished(index, std::move(done));
    }

    Done converted(std::size_t index) {
        const BookEntry& entry = books_[index];
        Done done;
        ObserverFanOut observers;
        for (const auto& listener : listeners_) {
            done.observed.push_back(listener->observe(entry));
            observers.add(done.observed.back().get());
        }
        if (entry.failure) {
            done.result.failure = *entry.failure;
            done.result.reason = entry.reason;
            return done;
        }
        BookRequest request = request_for(entry);
        request.observer = observers.as_one();
        // Standard input is read where it is for -o -; a check and a diff
        // read the book twice, from a file.
        FileHandle input;
        if (entry.standard_input) {
            try {
                input = options_.changes_nothing() ? standard_input_as_file() : standard_input();
            } catch (const ConversionError& error) {
                done.result.failure = error.failure();
                done.result.reason = error.reason();
                return done;
            } catch (const Interrupted&) {
                // A signal while standard input was waited for.
                done.result.outcome = BookOutcome::INTERRUPTED;
                return done;
            }
            request.book_handle = &input;
        }
        if (options_.changes_nothing()) return previewed(index, request, std::move(done));
        TraceStreamSink to_stdout(out_);
        if (options_.standard_output == StandardOutput::TRACE) {
            if (serial_) {
                request.trace = &to_stdout;
            } else {
                done.trace = std::make_unique<Spill>(spill_);
                request.trace = done.trace.get();
            }
        }
        done.result = convert_book(request);
        return done;
    }

    // A book checked or diffed, as the run would find it: a book named again
    // may be found converted already.
    Done previewed(std::size_t index, BookRequest request, Done done) {
        const BookEntry& entry = books_[index];
        RepeatedEntries* const repeated = repeated_of_[index].group;
        const std::size_t place = repeated_of_[index].place;
        if (repeated != nullptr) {
            if (const FileHandle* text = repeated->converted_text_read(place))
                request.book_handle = text;
        }
        if (options_.diff) {
            done.diff = std::make_unique<Spill>(spill_);
            // Named as the file that would be converted: a followed link's
            // target, below the current folder as patch reads names.
            done.result =
                diff_book(request, options_.follow_symlinks ? below_here(request.path) : entry.path,
                          diff_style_, *done.diff);
        } else {
            done.result = convert_book(request);
        }
        if (repeated != nullptr && repeated->read_later(place) &&
            done.result.outcome == BookOutcome::WOULD_CHANGE)
            repeated->keep_conversion(place, request);
        return done;
    }

    // Waits until the book `index` is few enough books ahead of the turn;
    // false when a signal came meanwhile.
    bool wait_for_room(std::size_t index) {
        std::unique_lock<std::mutex> lock(turn_mutex_);
        // The book whose turn it is never waits: the turn moves on with it.
        while (index > turn_ &&
               (index >= turn_ + kBooksAhead || work_files_held_ >= kWorkFilesHeld)) {
            if (pending_interruption() != 0) return false;
            turn_moved_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }

    // Tells the listeners of every book whose turn has come, in list order.
    void finished(std::size_t index, Done done) {
        const std::lock_guard<std::mutex> lock(turn_mutex_);
        turn_moved_.notify_all();
        if (done.result.work_to_name) ++work_files_held_;
        waiting_[index] = std::move(done);
        for (; turn_ < waiting_.size() && waiting_[turn_]; ++turn_) {
            Done& ready = *waiting_[turn_];
            // A book stopped by a signal ends the reports: the run ends by it.
            if (ready.result.outcome == BookOutcome::INTERRUPTED) return;
            // A failed book's work file takes its name only now, in the order
            // of the list, as it would one book after another.
            if (ready.result.work_to_name) {
                if (keep_work_file(*ready.result.work_to_name))
                    ready.result.work_file = ready.result.work_to_name->name;
                ready.result.work_to_name.reset();
                --work_files_held_;
            }
            if (ready.trace) {
                TraceStreamSink to_stdout(out_);
                ready.trace->replay(to_stdout);
            }
            if (ready.diff && ready.result.outcome != BookOutcome::FAILED) {
                ready.diff->replay(diffs_);
            }
            tally_.count(ready.result.outcome);
            for (std::size_t i = 0; i < listeners_.size(); ++i) {
                // A listener whose observer could not be made hears of the
                // book without it; one that finds no memory to tell of it
                // makes the run's status say so.
                ConversionObserver* const observed =
                    i < ready.observed.size() ? ready.observed[i].get() : nullptr;
                try {
                    listeners_[i]->book_done(books_[turn_], ready.result, observed);
                } catch (const std::bad_alloc&) {
                    untold_ = true;
                }
            }
            waiting_[turn_].reset();
        }
    }

    void flush_diffs() { diffs_.flush(); }

    const Options& options_;
    std::atomic<std::uint64_t>* const bytes_read_;
    const bool one_book_;
    const std::vector<BookEntry> books_;
    const std::set<std::string> reserved_names_;
    Listeners listeners_;
    Stream& out_;
    Stream& err_;
    SpillFile spill_;  // held traces and diffs
    StandardOutputSink to_standard_output_;
    DiffStyle diff_style_;
    BufferedOutput diffs_{out_};
    std::mutex turn_mutex_;  // one book's turn at a time
    std::condition_variable turn_moved_;
    std::size_t work_files_held_ = 0;  // failed books' work files not yet named
    std::vector<std::optional<Done>> waiting_;
    std::size_t turn_ = 0;  // the next book the listeners hear of
    Tally tally_;
    DirectorySyncs directory_syncs_;
    unsigned book_threads_ = 1;
    bool serial_ = true;  // one book at a time: the trace goes out as it is made
    // In a preview, the books that are names of one file, and where each is.
    struct Repeated {
        RepeatedEntries* group = nullptr;
        std::size_t place = 0;
    };
    std::vector<std::unique_ptr<RepeatedEntries>> repeated_;
    std::vector<Repeated> repeated_of_;
    bool untold_ = false;  // a listener found no memory to tell of a book
};

}  // namespace

int run_batch(const Options& options, bool one_book, std::vector<BookEntry> books,
              std::set<std::string> reserved_names, Listeners listeners, Stream& out, Stream& err,
              std::atomic<std::uint64_t>* bytes_read) {
    return Batch(options, one_book, std::move(books), std::move(reserved_names),
                 std::move(listeners), out, err, bytes_read)
        .run();
}

}  // namespace bookconv::cli
