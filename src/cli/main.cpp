#include <clocale>
#include <csignal>
#include <string>

#include "cli/console.hpp"
#include "cli/messages.hpp"
#include "cli/options.hpp"
#include "cli/run_books.hpp"
#include "common/failure.hpp"
#include "driver/interruptions.hpp"
#include "driver/posix_file.hpp"

#ifndef BOOKCONV_VERSION
#define BOOKCONV_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace bookconv;
    // Before anything is opened: a closed standard descriptor would be taken
    // by the book or the work file.
    if (!open_closed_standard_streams()) return 2;
    // A reader of the trace that goes away (`bookconv BOOK | head`) must not
    // stop a conversion halfway; the trace is simply no longer written.
    std::signal(SIGPIPE, SIG_IGN);
    hold_interruptions();
    // Only to learn whether a terminal reads UTF-8.
    std::setlocale(LC_CTYPE, "");

    const cli::CommandLine line = cli::parse_command_line(argc, argv);
    cli::Stream out(1, cli::wants_utf8(1, line.options.encoding));
    cli::Stream err(2, cli::wants_utf8(2, line.options.encoding));
    switch (line.request) {
        case cli::Request::HELP:
            out.write_raw(cli::help_text());
            return 0;
        case cli::Request::VERSION:
            out.write_raw(std::string("bookconv ") + BOOKCONV_VERSION + "\n");
            return 0;
        case cli::Request::BAD_ARGUMENTS:
            // `bookconv` alone is the one-book program's own mistake.
            cli::write_argument_error(err, line.problem, argc == 1);
            return 2;
        case cli::Request::RUN:
            break;
    }
    return cli::run_books(line.options, out, err);
}
