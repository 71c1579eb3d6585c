// The books a run converts, made from the operands before the first
// conversion, so that work files made meanwhile never join the list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"

namespace bookconv::cli {

struct BookEntry {
    std::string path;
    std::optional<Failure> failure;  // a folder that could not be read through
    // Where its output goes below an output folder: its path below the
    // folder operand it was found in, or its file name.
    std::string relative;
};

// Each operand in order; with `recursive`, an operand that is a folder stands
// for every regular file below it whose name ends in ".txt" (in any letter
// case), sorted by the bytes of their paths. Symbolic links met while walking
// are not followed, neither to folders nor to files.
std::vector<BookEntry> list_books(const std::vector<std::string>& operands, bool recursive);

}  // namespace bookconv::cli
