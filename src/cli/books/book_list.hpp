// The books a run converts, made from the operands before the first
// conversion and fixed from then on: work files made meanwhile, and names
// that appear later, never join the list, and every entry is looked up once,
// so that what cannot be looked up is a failed book, never skipped in silence.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/books/excludes.hpp"
#include "cli/system/system_paths.hpp"
#include "common/failure.hpp"

namespace bookconv::cli {

// The identity of the file a path names (links followed), if it exists.
std::optional<FileIdentity> identity_of(const std::string& path);

struct BookEntry {
    std::string path;
    // An entry that could not be looked up or entered, and why.
    std::optional<Failure> failure;
    std::string reason;
    // Where its output goes below an output folder: its path below the
    // folder operand it was found in, or its file name.
    std::string relative;
    // The file it names when it was listed (links followed), and its size.
    std::optional<FileIdentity> identity;
    std::uint64_t size = 0;
    // The operand `-`: the book is standard input.
    bool standard_input = false;
};

// Each operand in order; with `recursive`, an operand that is a folder stands
// for every regular file below it whose name ends in ".txt" (in any letter
// case), sorted by the bytes of their paths. Symbolic links met while walking
// are not followed, neither to folders nor to files; files and folders whose
// identity is in `outputs` (the run's own outputs) are passed over, and so
// are those that `excludes` leaves out, a folder's entries with it. The walk
// goes from folder to folder by their descriptors, so depth does not matter.
// The operand `-` is standard input.
std::vector<BookEntry> list_books(const std::vector<std::string>& operands, bool recursive,
                                  const std::set<FileIdentity>& outputs,
                                  const Excludes& excludes = {});

// Appends the names in the file `path` ("-": standard input) to `names`: one
// a line (ended by LF or CR LF; empty lines are passed over), or each ended by
// NUL when `null_separated` (an empty name is a broken list). A UTF-8
// byte-order mark at the start is skipped, and a name `-` is the file of that
// name, not standard input. Returns false with `problem` said when the file
// cannot be read or the list is broken.
bool read_file_list(const std::string& path, bool null_separated, std::vector<std::string>& names,
                    std::string& problem);

}  // namespace bookconv::cli
