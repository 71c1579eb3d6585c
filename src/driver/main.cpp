#include <csignal>

#include "driver/convert_book.hpp"

int main(int argc, char** argv) {
    // A reader of the trace that goes away (`bookconv BOOK | head`) must not
    // stop a conversion halfway; the trace is simply no longer written.
    std::signal(SIGPIPE, SIG_IGN);
    return bookconv::convert_book(argc, argv);
}
