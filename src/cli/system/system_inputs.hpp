// What the command line reads of the system as a whole: a list of books, and
// standard input as a book. Chosen when the program is built, as
// system_paths.hpp is: POSIX calls (system_inputs_posix.cpp) or those of
// Windows (system_inputs_windows.cpp), where a list may also come in UTF-16
// or in the ANSI code page.
#pragma once

#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv::cli {

// Every byte of the file `path`, or of standard input for "-", read to its
// end (a pipe, a FIFO or a terminal included); else why not, with `reason`
// empty when a held signal ended the wait.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& reason);

// The bytes of a list of books turned into names as the program holds them.
// On POSIX they are the names' own bytes already. On Windows a list that
// begins with a UTF-16 byte-order mark (PowerShell's `>`) is UTF-16, and one
// that is not UTF-8 is in the ANSI code page; both become UTF-8. False, with
// `reason`, when the list cannot be read as what it says it is.
bool list_text_as_names(std::string& bytes, std::string& reason);

// Standard input as a book that can be read twice (for --check and --diff):
// itself when it is a regular file read from its start, else a copy of it in
// an unnamed temporary file. Throws ConversionError(CannotOpenBook).
FileHandle standard_input_as_file();

// Standard input where it is, for -o -, under a handle of its own.
FileHandle standard_input();

}  // namespace bookconv::cli
