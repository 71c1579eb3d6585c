// Every output of a run, resolved before any book is converted: the report,
// `-o FILE` and each book's place below `--output-dir`. An output never
// destroys what it does not own, so a run whose outputs clash with its books,
// with each other, with standard output or error, or with something that is
// not a regular file, is refused before anything is created.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/books/book_list.hpp"
#include "cli/options/options.hpp"
#include "driver/system/replacement.hpp"

namespace bookconv::cli {

// The files and folders the walk of -r must pass over: the run's outputs
// that exist already.
std::set<FileIdentity> existing_outputs(const Options& options);

// Where a book's conversion goes below --output-dir, or for -o.
OutputPath output_path(const Options& options, const BookEntry& book);

struct OutputCheck {
    std::string problem;  // why the run is refused; empty when it is not
    // Names in the current folder that outputs will take, never work files'.
    std::set<std::string> reserved_names;
};

// Checks the outputs against the books, each other, the standard streams
// and what stands at their paths.
OutputCheck check_outputs(const Options& options, const std::vector<BookEntry>& books);

}  // namespace bookconv::cli
