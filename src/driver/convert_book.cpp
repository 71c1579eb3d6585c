#include "driver/convert_book.hpp"

#include <unistd.h>

#include <optional>
#include <string>

#include "common/failure.hpp"
#include "driver/book_file.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"
#include "driver/work_file.hpp"
#include "scan/scanner.hpp"

namespace bookconv {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 2;

int report(Failure failure) {
    // Like every output stream, standard error ends its lines with CR LF.
    std::string line(failure_message(failure));
    line += "\r\n";
    write_all(STDERR_FILENO, line.data(), line.size());
    return kExitFailure;
}

}  // namespace

int convert_book(int argc, char** argv) {
    if (argc != 2) return report(Failure::BadArguments);

    TraceSink trace_sink(STDOUT_FILENO);
    TextWriter trace(trace_sink);
    std::optional<WorkFile> work;
    bool replacing = false;  // from here on a signal waits until the book is replaced
    int status = kExitSuccess;
    try {
        // The book is opened before anything is created, so that a book that
        // does not exist is never confused with a work file of the same name.
        const BookFile book = open_book(argv[1]);
        work = create_work_file();

        FdSource book_source(book.fd.get(), Failure::CannotOpenBook);
        WorkFileSink work_sink(work->fd.get());
        TextReader reader(book_source);
        TextWriter converted(work_sink);
        ConversionOutput out{converted, trace};
        try {
            scan_book(reader, out);
            converted.flush();
        } catch (const ConversionError&) {
            // The work file keeps every byte converted before the stop.
            try {
                converted.flush();
            } catch (const ConversionError&) {}
            throw;
        }
        trace.flush();
        check_interruption();
        replacing = true;
        replace_book(*work, book);
    } catch (const ConversionError& error) {
        trace.flush();
        status = report(error.failure());
    } catch (const Interrupted& interrupted) {
        trace.flush();
        if (work) remove_work_file(*work);
        end_by_signal(interrupted.signal);
    }
    if (const int signal = pending_interruption()) {
        if (work && !replacing) remove_work_file(*work);
        end_by_signal(signal);
    }
    return status;
}

}  // namespace bookconv
