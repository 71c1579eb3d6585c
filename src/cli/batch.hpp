// Running the conversions a command line asks for: the list of books, the
// jobs that convert them, where each book's trace goes, the held signals and
// the exit status. What is printed about the run is left to its listeners.
#pragma once

#include "cli/console.hpp"
#include "cli/options.hpp"

namespace bookconv::cli {

// Converts (or checks) every book of the operands and returns the exit status.
// `bookconv BOOK` alone behaves as the one-book program always has: its
// message without the book's name, no summary. Otherwise each message names
// its book and a summary ends standard error. A held signal that arrives
// stops the run once the books under way are safe, and ends the process.
int run_books(const Options& options, Stream& out, Stream& err);

}  // namespace bookconv::cli
