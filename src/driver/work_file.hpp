// The work file: the converted text is written to a new file in the current
// directory, and only a complete conversion takes the book's place.
#pragma once

#include <set>
#include <string>

#include "driver/system_file.hpp"

namespace bookconv {

struct WorkFile {
    std::string name;  // relative to the current directory
    FileHandle fd;     // open for reading and writing
};

// Creates the first free "test%d.txt" (test0.txt, test1.txt, ...), readable and
// writable by its owner only until it replaces the book. A name that exists in
// any form, a file, a directory or a dangling link, is skipped and never
// opened, so no existing file is changed and parallel runs never share a work
// file. Nor is a name of `reserved` (outputs of the run yet to be made),
// which may be nullptr. Throws ConversionError(CannotCreateWorkFile) on any
// other error.
WorkFile create_work_file(const std::set<std::string>* reserved = nullptr);

// Removes the work file's name, but only while it still names the file this
// run wrote: another file that has taken the name meanwhile is left alone.
void remove_work_file(const WorkFile& work);

}  // namespace bookconv
