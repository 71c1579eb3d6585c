#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <malloc.h>
#include <sys/resource.h>
#endif

#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include "cli/listeners/messages.hpp"
#include "cli/options/options.hpp"
#include "cli/run/run_books.hpp"
#include "cli/system/console.hpp"
#include "cli/system/system_paths.hpp"
#include "common/failure.hpp"
#include "driver/system/interruptions.hpp"
#include "driver/system/system_file.hpp"

#ifndef BOOKCONV_VERSION
#define BOOKCONV_VERSION "unknown"
#endif

namespace {

int run(int argc, char** argv) {
    using namespace bookconv;
    // Only to learn whether a terminal reads UTF-8.
    std::setlocale(LC_CTYPE, "");

    const cli::CommandLine line = cli::parse_command_line(argc, argv);
    // The bytes of a book or a name must not drive a terminal, nor what is
    // coloured for one.
    const bool coloured = line.options.colour == cli::Colour::ALWAYS;
    cli::Stream out(1, cli::wants_utf8(1, line.options.encoding), coloured || cli::is_terminal(1));
    cli::Stream err(2, cli::wants_utf8(2, line.options.encoding), coloured || cli::is_terminal(2));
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

}  // namespace

#if defined(_WIN32)

// The command line as the system has it, in UTF-16, turned into the UTF-8
// the program works in; the standard streams carry bytes as they are, with no
// line ends rewritten.
int wmain(int argc, wchar_t** wide_argv) {
    using namespace bookconv;
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    hold_interruptions();
    std::vector<std::string> arguments(static_cast<std::size_t>(argc));
    std::vector<char*> argv;
    for (int i = 0; i < argc; ++i) {
        if (!utf8_name(wide_argv[i], arguments[static_cast<std::size_t>(i)])) {
            // Half of a surrogate pair: no name, and no UTF-8 to say it in.
            std::setlocale(LC_CTYPE, "");
            cli::Stream err(2, cli::wants_utf8(2, cli::MessageEncoding::AUTO));
            cli::write_argument_error(
                err, "argument " + std::to_string(i) + " is not text (half of a surrogate pair)",
                false);
            return 2;
        }
        argv.push_back(arguments[static_cast<std::size_t>(i)].data());
    }
    argv.push_back(nullptr);
    return run(argc, argv.data());
}

#else

int main(int argc, char** argv) {
    using namespace bookconv;
    // Before anything is opened: a closed standard descriptor would be taken
    // by the book or the work file.
    if (!open_closed_standard_streams()) return 2;
    // A reader of the trace that goes away (`bookconv BOOK | head`) must not
    // stop a conversion halfway; the trace is simply no longer written.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (`ulimit -f`) is a full disk: the write that passes
    // it fails, and the book gets the message of a full disk, instead of the
    // run being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Under a limit on the address space (`ulimit -v`), the threads share
    // two of malloc's arenas: each would reserve 64 MiB of it, and a thread
    // that finds no room for one would ask the system again at every
    // allocation (a run 200 times slower). What is then refused fails a book.
    if (rlimit space; ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 2);
    hold_interruptions();
    return run(argc, argv);
}

#endif
