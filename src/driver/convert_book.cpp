#include "driver/convert_book.hpp"

#include <optional>

#include "driver/book_file.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"
#include "driver/unchanged_check.hpp"
#include "driver/work_file.hpp"
#include "scan/scanner.hpp"

namespace bookconv {
namespace {

BookResult checked(const BookFile& book, TextWriter& trace, ConversionObserver* observer) {
    UnchangedCheck comparison(book.fd.get(), nullptr);
    FdSource book_source(book.fd.get(), Failure::CannotOpenBook);
    TextReader reader(book_source);
    TextWriter converted(comparison);
    ConversionOutput out{converted, trace, observer};
    scan_book(reader, out);
    converted.flush();
    BookResult result;
    result.outcome = comparison.equals_book() ? BookOutcome::UNCHANGED : BookOutcome::WOULD_CHANGE;
    return result;
}

}  // namespace

BookResult convert_book(const BookRequest& request, TextWriter& trace) {
    std::optional<WorkFile> work;
    bool replacing = false;  // from here on a signal waits until the book is replaced
    BookResult result;
    try {
        // The book is opened before anything is created, so that a book that
        // does not exist is never confused with a work file of the same name.
        const BookFile book = open_book(request.path);
        if (request.check) {
            DiscardingSink nowhere;
            TextWriter no_trace(nowhere, 64);
            result = checked(book, no_trace, request.observer);
        } else {
            work = create_work_file();
            WorkFileSink work_sink(work->fd.get());
            UnchangedCheck comparison(book.fd.get(), &work_sink);
            // An output file is written whatever it holds; a book is compared.
            const bool to_output = !request.output.empty();
            FdSource book_source(book.fd.get(), Failure::CannotOpenBook);
            TextReader reader(book_source);
            TextWriter converted(to_output ? static_cast<ByteSink&>(work_sink) : comparison);
            ConversionOutput out{converted, trace, request.observer};
            bool unchanged = false;
            try {
                scan_book(reader, out);
                converted.flush();
                // Also writes the equal part when the book has bytes beyond it.
                unchanged = !to_output && comparison.equals_book();
            } catch (const ConversionError&) {
                // The work file keeps every byte converted before the stop.
                try {
                    converted.flush();
                    if (!to_output) comparison.write_equal_part();
                } catch (const ConversionError&) {}
                throw;
            }
            trace.flush();
            check_interruption();
            if (to_output) {
                replacing = true;
                write_output(*work, book, request.output, request.directory_syncs);
                result.outcome = BookOutcome::CONVERTED;
            } else if (unchanged) {
                remove_work_file(*work);
                work.reset();
                result.outcome = BookOutcome::UNCHANGED;
            } else {
                replacing = true;
                replace_book(*work, book, request.directory_syncs);
                result.outcome = BookOutcome::CONVERTED;
            }
        }
    } catch (const ConversionError& error) {
        result.outcome = BookOutcome::FAILED;
        result.failure = error.failure();
        if (work) result.work_file = work->name;
    } catch (const Interrupted& interrupted) {
        result.outcome = BookOutcome::INTERRUPTED;
        result.signal = interrupted.signal;
    }
    trace.flush();
    if (const int signal = pending_interruption(); signal != 0 && !replacing) {
        // The run ends by the signal: a book stopped short leaves nothing.
        result.outcome = BookOutcome::INTERRUPTED;
        result.signal = signal;
    }
    if (result.outcome == BookOutcome::INTERRUPTED && work) {
        remove_work_file(*work);
        result.work_file.clear();
    }
    return result;
}

}  // namespace bookconv
