#include <csignal>

#include "driver/convert_book.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken
    // by the book or the work file.
    if (!bookconv::open_closed_standard_streams()) return 2;
    // A reader of the trace that goes away (`bookconv BOOK | head`) must not
    // stop a conversion halfway; the trace is simply no longer written.
    std::signal(SIGPIPE, SIG_IGN);
    bookconv::hold_interruptions();
    return bookconv::convert_book(argc, argv);
}
