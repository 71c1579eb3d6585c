// --diff and standard input as a book are not built into the Windows program
// yet (the diff's temporary files and the copy of standard input are POSIX
// code); the command line refuses both there, so these are never reached.
// -o - works: its sink is the standard output's handle.
#include <cerrno>
#include <cstring>

#include "cli/book_diff.hpp"
#include "common/failure.hpp"

namespace bookconv::cli {

BookResult diff_book(BookRequest, const std::string&, const DiffStyle&, ByteSink&) {
    BookResult result;
    result.failure = Failure::CannotOpenBook;
    result.reason = "--diff is not available in the Windows program yet";
    return result;
}

void StandardOutputSink::write(const char* data, std::size_t size) {
    if (!write_all(1, data, size))
        throw ConversionError(Failure::CannotWrite,
                              std::string("standard output: ") + std::strerror(errno));
}

FileHandle standard_input_as_file() {
    throw ConversionError(Failure::CannotOpenBook,
                          "standard input as a book is not available in the Windows program yet");
}

}  // namespace bookconv::cli
