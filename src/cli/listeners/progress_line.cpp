/*
 * Draws the status line from a thread of its own, so that conversions never wait for the terminal.
 * The conversions and book_done only raise atomic counters, which the thread reads at each redraw.
 * The mutex and condition variable serve to stop it: stop() wakes the thread, waits for it to end
 * and then wipes the line.
 */
#include "cli/listeners/progress_line.hpp"

#include <new>
#include <system_error>

namespace bookconv::cli {
namespace {

// A run shorter than this shows nothing; a longer one is redrawn this often.
constexpr std::chrono::milliseconds kFirstDrawn{1000};
constexpr std::chrono::milliseconds kRedrawn{250};

// Whole megabytes, rounded down: 1999999 bytes give "1 MB".
std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1000000) + " MB";
}

}  // namespace

ProgressLine::ProgressLine(Stream& err, std::size_t books, std::uint64_t book_bytes)
    : err_(err), books_(books), book_bytes_(book_bytes) {
    try {
        drawer_ = std::thread([this] { draw_until_stopped(); });
    } catch (const std::system_error&) {
        // No thread can start (a limit on the user's processes): no progress.
    }
}

// A std::thread destroyed while still joinable ends the program, so the thread is stopped here
// even if run_done was never called.
ProgressLine::~ProgressLine() {
    stop();
}

std::string ProgressLine::line(std::size_t done, std::size_t books, std::size_t failed,
                               std::uint64_t bytes, std::uint64_t book_bytes,
                               std::chrono::seconds elapsed) {
    std::string text = "bookconv: ";
    if (book_bytes > 0) {
        // Capped so that the percentage cannot pass 100; 2500000 of 10000000 bytes gives "2 MB of
        // 10 MB read (25%)".
        const std::uint64_t shown = std::min(bytes, book_bytes);
        text += megabytes(shown) + " of " + megabytes(book_bytes) + " read (" +
                std::to_string(shown * 100 / book_bytes) + "%)";
    } else {
        text += std::to_string(done) + " of " + std::to_string(books) + " books, " +
                std::to_string(failed) + " failed, " + megabytes(bytes) + " read";
    }
    const auto seconds = elapsed.count();
    // Seconds are padded to two digits and minutes run past 59: 65 seconds give "1:05", 3725 give
    // "62:05".
    const std::string ss = std::to_string(seconds % 60);
    text += ", " + std::to_string(seconds / 60) + ":" + (ss.size() < 2 ? "0" : "") + ss;
    return text;
}

void ProgressLine::book_done(const BookEntry&, const BookResult& result, ConversionObserver*) {
    ++done_;
    if (result.outcome == BookOutcome::FAILED) ++failed_;
}

bool ProgressLine::run_done(const Tally&) {
    stop();
    return true;
}

void ProgressLine::draw_until_stopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    // True means that stop() came within the first second, so nothing is drawn.
    if (wake_.wait_for(lock, kFirstDrawn, [this] { return stopping_; })) return;
    do {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start_);
        try {
            err_.show_status(line(done_, books_, failed_, bytes_read_, book_bytes_, elapsed));
        } catch (const std::bad_alloc&) {
            // No memory for the line this time: the next one may have it.
        }
    } while (!wake_.wait_for(lock, kRedrawn, [this] { return stopping_; }));
}

void ProgressLine::stop() {
    {
        // Set under the mutex, or the wake-up could fall between the thread's check of stopping_
        // and its sleep and be missed.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the wipe, so that no late redraw can follow it; the check lets stop() run
    // twice, from run_done and the destructor.
    if (drawer_.joinable()) drawer_.join();
    err_.clear_status();
}

}  // namespace bookconv::cli
