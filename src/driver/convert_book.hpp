// The program: converts the book named on the command line in place.
#pragma once

namespace bookconv {

// Runs one conversion and returns the exit status: 0 when the book has been
// replaced by its conversion, 2 after a failure, whose one-line message has
// then been written to standard error.
int convert_book(int argc, char** argv);

}  // namespace bookconv
