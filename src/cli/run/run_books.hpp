// A run of the command line put together: the list of books, the outputs
// checked against them, the listeners the options ask for, and the batch.
#pragma once

#include "cli/options/options.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

// Converts (or checks) every book of the operands and returns the exit status.
// `bookconv BOOK` alone behaves as the one-book program always has: its
// message without the book's name, no summary. Otherwise each message names
// its book and a summary ends standard error. A run whose outputs would
// destroy a book, another output or a file not their own is refused first.
int run_books(const Options& options, Stream& out, Stream& err);

}  // namespace bookconv::cli
