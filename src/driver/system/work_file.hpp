// The work file: the converted text is written to a new file in the current
// directory, and only a complete conversion takes the book's place.
#pragma once

#include <set>
#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv {

struct WorkFile {
    // Relative to the current directory; empty while the file has no name.
    std::string name;
    FileHandle fd;  // open for reading and writing
    // Names the file may never be given (outputs of the run yet to be made).
    const std::set<std::string>* reserved = nullptr;
};

// Creates the work file, readable and writable by its owner only until it
// replaces the book. Where the current folder's file system can make a file
// without a name, it has none: a run that is killed leaves nothing behind,
// and parallel jobs do not queue on the folder to add and remove names. It
// is named only when it must be kept (keep_work_file). Elsewhere it is the
// first free "test%d.txt" (test0.txt, test1.txt, ...): a name that exists in
// any form, a file, a directory or a dangling link, is skipped and never
// opened, so no existing file is changed and parallel runs never share a work
// file. Nor is a name of `reserved` (outputs of the run yet to be made) ever
// taken, which may be nullptr. Throws ConversionError(CannotCreateWorkFile) on
// any other error.
WorkFile create_work_file(const std::set<std::string>* reserved = nullptr);

// Gives a work file without a name the first free "test%d.txt" that is not
// reserved, from its descriptor, so that it keeps the conversion so far after
// a failure. It must be named while it still has no name or a second one: a
// file made without a name can be linked from its descriptor only until it has
// had a name. Returns false when no name can be given (the file is then lost
// with the descriptor).
bool keep_work_file(WorkFile& work);

// Removes the work file's name, but only while it still names the file this
// run wrote: another file that has taken the name meanwhile is left alone.
void remove_work_file(const WorkFile& work);

}  // namespace bookconv
