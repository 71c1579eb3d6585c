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

// The first step: the book's conversion, into the work file when there is
// one. Returns whether the conversion is the book itself; a conversion to a
// file of its own is written whatever it is, and never found equal. After a
// failure the work file holds every byte converted before the stop.
bool convert(const BookFile& book, WorkFile* work, const BookRequest& request) {
    std::optional<WorkFileSink> work_sink;
    if (work != nullptr)
        work_sink.emplace(work->fd.get(), book.at_open.st_size >= WorkFileSink::kBackgroundBytes);
    UnchangedCheck comparison(book.fd.get(), work_sink ? &*work_sink : nullptr);
    const bool to_file = request.destination.kind == Destination::Kind::FILE;
    TextWriter converted(to_file ? static_cast<ByteSink&>(*work_sink) : comparison);

    DiscardingSink nowhere;
    const bool traced =
        request.trace != nullptr && request.destination.kind != Destination::Kind::NOWHERE;
    TextWriter trace(traced ? *request.trace : nowhere, traced ? kStreamBufferBytes : 4096);

    FdSource book_source(book.fd.get(), Failure::CannotOpenBook);
    TextReader reader(book_source);
    ConversionOutput out{converted, trace, request.observer};
    try {
        scan_book(reader, out);
        converted.flush();
        trace.flush();
        const bool same = !to_file && comparison.finish();
        if (work_sink) work_sink->finish();
        return same;
    } catch (const ConversionError&) {
        try {
            trace.flush();
            converted.flush();
            if (!to_file) comparison.write_equal_part();
            if (work_sink) work_sink->finish();
        } catch (const ConversionError&) {}
        throw;
    }
}

// The second step: the conversion put where it goes. Sets `replacing` once
// the replacement has begun, from when a signal waits for it to complete.
BookOutcome place(std::optional<WorkFile>& work, const BookFile& book, bool same,
                  const BookRequest& request, bool& replacing) {
    if (request.destination.kind == Destination::Kind::NOWHERE) {
        return same ? BookOutcome::UNCHANGED : BookOutcome::WOULD_CHANGE;
    }
    check_interruption();
    if (same) {
        remove_work_file(*work);
        work.reset();
        return BookOutcome::UNCHANGED;
    }
    replacing = true;
    if (request.destination.kind == Destination::Kind::FILE) {
        write_output(*work, book, request.destination.file, request.directory_syncs);
    } else {
        replace_book(*work, book, request.directory_syncs);
    }
    return BookOutcome::CONVERTED;
}

}  // namespace

BookResult convert_book(const BookRequest& request) {
    std::optional<BookFile> book;
    std::optional<WorkFile> work;
    bool replacing = false;  // from here on a signal waits until the book is replaced
    BookResult result;
    try {
        // The book is opened before anything is created, so that a book that
        // does not exist is never confused with a work file of the same name.
        book.emplace(open_book(request.path));
        if (request.destination.kind != Destination::Kind::NOWHERE)
            work = create_work_file(request.reserved_names);
        const bool same = convert(*book, work ? &*work : nullptr, request);
        result.outcome = place(work, *book, same, request, replacing);
    } catch (const ConversionError& error) {
        result.outcome = BookOutcome::FAILED;
        result.failure = error.failure();
        result.reason = error.reason();
        // Lines are counted only now, for the book that broke a rule.
        if (error.offset() && book) result.line = line_at(*book, *error.offset());
        // The conversion so far is kept under a name of its own.
        if (work && keep_work_file(*work)) result.work_file = work->name;
    } catch (const Interrupted&) {
        result.outcome = BookOutcome::INTERRUPTED;
    }
    // The run ends by a signal that arrived before the replacement began: a
    // book stopped short leaves nothing.
    if (pending_interruption() != 0 && !replacing) result.outcome = BookOutcome::INTERRUPTED;
    if (result.outcome == BookOutcome::INTERRUPTED && work) {
        remove_work_file(*work);
        result.work_file.clear();
    }
    return result;
}

}  // namespace bookconv
