// How far a long run has come, on a terminal: one status line on standard
// error, redrawn in place a few times a second once the run has taken more
// than a second — books done of all, failed so far, megabytes read, time —
// and for a run of one book, how far through it the conversion is. The line is
// wiped before any other line is written and when the run ends, so that the
// screen a finished run leaves is the screen it would leave without it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class ProgressLine : public RunListener {
  public:
    // `books`: in the list; `book_bytes`: the size of a run's one book, 0
    // when there are several (or it is not known).
    ProgressLine(Stream& err, std::size_t books, std::uint64_t book_bytes);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Counted by the conversions as they read their books.
    std::atomic<std::uint64_t>& bytes_read() { return bytes_read_; }

    void book_done(const BookEntry&, const BookResult& result, ConversionObserver*) override;
    bool run_done(const Tally&) override;
    void run_ended_by_signal() override { stop(); }

    // The line for these figures, as it is drawn.
    static std::string line(std::size_t done, std::size_t books, std::size_t failed,
                            std::uint64_t bytes, std::uint64_t book_bytes,
                            std::chrono::seconds elapsed);

  private:
    void draw_until_stopped();
    void stop();

    Stream& err_;
    const std::size_t books_;
    const std::uint64_t book_bytes_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> bytes_read_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> failed_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread drawer_;
};

}  // namespace bookconv::cli
