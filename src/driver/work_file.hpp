// The work file: the converted text is written to a new file in the current
// directory, and only a complete conversion takes the book's place.
#pragma once

#include <string>

#include "driver/posix_file.hpp"

namespace bookconv {

struct WorkFile {
    std::string name;  // relative to the current directory
    UniqueFd fd;       // open for reading and writing
};

// Creates the first free "test%d.txt" (test0.txt, test1.txt, ...). A name that
// exists in any form, a file, a directory or a dangling link, is skipped and
// never opened, so no existing file is changed and parallel runs never share a
// work file. Throws ConversionError(CannotCreateWorkFile) on any other error.
WorkFile create_work_file();

// Puts the complete work file in the book's place, keeping the book's
// permission bits (and owner and group where the process may set them). The
// book is never removed before its replacement is complete and on disk: on the
// same file system the work file is renamed over it; on another one the text
// is copied to a new file beside the book, which is then renamed over it.
// Throws ConversionError(CannotWrite) when the work file cannot be completed,
// ConversionError(CannotReplace) when the book cannot be replaced; the book is
// then unchanged and the converted text stays in the work file.
void replace_book(WorkFile& work, const std::string& book_path, int book_fd);

}  // namespace bookconv
