// Converting one book in place: the driver's whole job. It prints nothing
// itself but the trace and never ends the process; the command line reports
// what became of the book.
#pragma once

#include <string>

#include "common/conversion_observer.hpp"
#include "common/failure.hpp"
#include "common/text_stream.hpp"
#include "driver/work_file.hpp"

namespace bookconv {

struct BookRequest {
    std::string path;
    // Only compare the book with its conversion: nothing is created or written.
    bool check = false;
    // Where a batch collects the folders to sync once at its end; without
    // it, the book's folder is synced right after its replacement.
    DirectorySyncs* directory_syncs = nullptr;
    // Write the conversion to this file (made or replaced as a whole) and
    // leave the book as it is; empty: in place.
    std::string output = {};
    // Told of every rewrite and drop, for a report; may be nullptr.
    ConversionObserver* observer = nullptr;
};

enum class BookOutcome {
    CONVERTED,     // the book has been replaced by its conversion
    UNCHANGED,     // the conversion is the book itself; the book was not touched
    WOULD_CHANGE,  // (check) the conversion differs from the book
    FAILED,        // `failure` says why; the book is as it was
    INTERRUPTED,   // a held signal arrived before the replacement began
};

struct BookResult {
    BookOutcome outcome = BookOutcome::FAILED;
    Failure failure = Failure::CannotOpenBook;  // when FAILED
    std::string work_file;                      // a work file left behind, by name
    int signal = 0;                             // when INTERRUPTED
};

// Converts the book into a work file in the current directory and puts it in
// the book's place; a book whose conversion equals it is left as it is, and
// its (empty) work file removed. Trace lines go to `trace`, which is flushed.
// A signal held by hold_interruptions() that arrives before the replacement
// has begun stops the conversion and removes the work file; once the
// replacement has begun it is completed, and the caller finds the signal
// pending afterwards.
BookResult convert_book(const BookRequest& request, TextWriter& trace);

}  // namespace bookconv
