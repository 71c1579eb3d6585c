#include "driver/convert_book.hpp"

#include <optional>

#include "driver/book_file.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"
#include "driver/unchanged_check.hpp"
#include "driver/work_file.hpp"
#include "scan/scanner.hpp"

namespace bookconv {

BookResult convert_book(const BookRequest& request, TextWriter& trace) {
    std::optional<WorkFile> work;
    bool replacing = false;  // from here on a signal waits until the book is replaced
    BookResult result;
    try {
        // The book is opened before anything is created, so that a book that
        // does not exist is never confused with a work file of the same name.
        const BookFile book = open_book(request.path);
        if (!request.check) work = create_work_file();  // a check creates nothing
        std::optional<WorkFileSink> work_sink;
        if (work) work_sink.emplace(work->fd.get());
        UnchangedCheck comparison(book.fd.get(), work_sink ? &*work_sink : nullptr);
        // An output file is written whatever it holds; a book is compared.
        const bool to_output = work_sink && !request.output.empty();
        DiscardingSink nowhere;
        TextWriter no_trace(nowhere, 64);  // a check prints no trace
        FdSource book_source(book.fd.get(), Failure::CannotOpenBook);
        TextReader reader(book_source);
        TextWriter converted(to_output ? static_cast<ByteSink&>(*work_sink) : comparison);
        ConversionOutput out{converted, request.check ? no_trace : trace, request.observer};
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
        if (request.check) {
            result.outcome = unchanged ? BookOutcome::UNCHANGED : BookOutcome::WOULD_CHANGE;
        } else {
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
