#include "driver/convert_book.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/failure.hpp"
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

// Opens the book before anything is created, so that a book that does not
// exist is never confused with a work file of the same name.
UniqueFd open_book(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
        throw ConversionError(Failure::CannotOpenBook);
    }
    return fd;
}

}  // namespace

int convert_book(int argc, char** argv) {
    if (argc != 2) return report(Failure::BadArguments);
    const std::string book_path = argv[1];

    TraceSink trace_sink(STDOUT_FILENO);
    TextWriter trace(trace_sink);
    std::optional<WorkFile> work;
    try {
        UniqueFd book_fd = open_book(book_path);
        work = create_work_file();

        FdSource book_source(book_fd.get(), Failure::CannotOpenBook);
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
        replace_book(*work, book_path, book_fd.get());
        return kExitSuccess;
    } catch (const ConversionError& error) {
        trace.flush();
        if (work) work->fd.close();
        return report(error.failure());
    }
}

}  // namespace bookconv
