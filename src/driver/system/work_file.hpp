// The work file: the converted text is written to a new file in the current
// directory, and only a complete conversion takes the book's place.
#pragma once

#include <set>
#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv {

struct WorkFile {
    // Relative to the current directory; empty while the file has no name,
    // and a name of kWorkingPrefix while it has one only to be written.
    std::string name;
    FileHandle fd;  // open for reading and writing
    // Names the file may never be given (outputs of the run yet to be made).
    const std::set<std::string>* reserved = nullptr;
};

// What a work file is called while it is written, where the file system
// cannot make it without a name: a name of its own, made exclusively, that no
// walk of -r takes for a book (it does not end in .txt).
inline constexpr const char* kWorkingPrefix = ".bookconv-work-";

// Creates the work file, readable and writable by its owner only until it
// replaces the book. Where the current folder's file system can make a file
// without a name (POSIX's O_TMPFILE), it has none: a run that is killed leaves
// nothing behind, and parallel jobs do not queue on the folder to add and
// remove names. Elsewhere (and on Windows) it is made under a new name of
// kWorkingPrefix. Either way it is given a "test%d.txt" only when it must be
// kept (keep_work_file), so that the books of a batch keep their work files
// under the names they would get one after another, whatever the order the
// jobs finish in. Throws ConversionError(CannotCreateWorkFile) when no work
// file can be made.
WorkFile create_work_file(const std::set<std::string>* reserved = nullptr);

// Gives the work file the first free "test%d.txt" that is not reserved (a
// name that exists in any form, a file, a folder or a dangling link, is
// skipped and never opened, so no existing file is changed), so that it keeps
// the conversion so far after a failure; the name it was written under goes.
// The file is named from its descriptor (or its handle), so that it is the
// file written whatever became of its working name. Returns false when no name
// can be given (the file is then lost with the descriptor). A file made
// without a name can be linked only while it has had none.
bool keep_work_file(WorkFile& work);

// Whether the work file has the name it is kept under.
inline bool is_kept(const WorkFile& work) {
    return !work.name.empty() && !work.name.starts_with(kWorkingPrefix);
}

// Removes the work file's name, but only while it still names the file this
// run wrote: another file that has taken the name meanwhile is left alone.
void remove_work_file(const WorkFile& work);

}  // namespace bookconv
