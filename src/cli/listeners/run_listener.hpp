// What the run tells the people and scripts that watch it. The batch converts
// the books and hears what became of each; everything that is printed or
// written about the run — the messages, -v, -l, the resource list, the
// report, the summary — is a listener told two things: a book is done, and
// the run is done. A new output is a new listener and one registration.
#pragma once

#include <memory>

#include "cli/books/book_list.hpp"
#include "common/conversion_observer.hpp"
#include "driver/convert_book.hpp"

namespace bookconv::cli {

// How many books ended which way.
struct Tally {
    unsigned converted = 0, unchanged = 0, would_change = 0, failed = 0;
    // Outputs of the run that could not be written, as the listeners before
    // the summary found at the end (the report).
    unsigned unwritten_outputs = 0;

    unsigned books() const { return converted + unchanged + would_change + failed; }
    void count(BookOutcome outcome) {
        switch (outcome) {
            case BookOutcome::CONVERTED:
                ++converted;
                break;
            case BookOutcome::UNCHANGED:
                ++unchanged;
                break;
            case BookOutcome::WOULD_CHANGE:
                ++would_change;
                break;
            case BookOutcome::FAILED:
                ++failed;
                break;
            case BookOutcome::INTERRUPTED:  // never reported: the run ends by its signal
                break;
        }
    }
};

class RunListener {
  public:
    virtual ~RunListener() = default;

    // A listener that watches the conversions themselves gives an observer of
    // the book's conversion, made on the thread that converts it, just before,
    // and handed back to book_done. The default: it does not watch.
    virtual std::unique_ptr<ConversionObserver> observe(const BookEntry&) { return nullptr; }

    // A book is done; `observed` is what observe() gave for it. Called for one
    // book at a time.
    virtual void book_done(const BookEntry& book, const BookResult& result,
                           ConversionObserver* observed) = 0;

    // Every book is done (not called when a signal ends the run). Returns
    // false when what the listener writes could not be written.
    virtual bool run_done(const Tally&) { return true; }

    // A held signal ends the run, now, after the books under way are safe:
    // the last moment to leave what the listener writes in order.
    virtual void run_ended_by_signal() {}
};

}  // namespace bookconv::cli
