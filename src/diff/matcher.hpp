// Where the two sides of a diff differ, the pair of equal lines to take up
// again from: among the lines loaded ahead of each side, the pair with the
// fewest lines between it and the heads. Most conversions change a line in
// place or add or drop a few, so the nearest lines are tried first; only
// beyond them is the window indexed.
#pragma once

#include <cstddef>
#include <optional>

#include "diff/diff_lines.hpp"

namespace bookconv::diff {

// Where the sides differ, pairs of lines up to this far from the first
// differing ones are tried first, nearest first: most conversions change a
// line in place or add or drop a few. Only beyond is the window indexed.
constexpr std::size_t kNearLines = 48;

struct Match {
    std::size_t removed;  // lines of the book before the pair that matches
    std::size_t added;    // lines of the conversion before it
};

// The pair of equal lines nearest the heads (the fewest lines between them
// and the heads, then the nearest to a change in place) among the first
// `near` lines loaded ahead of each side.
std::optional<Match> nearest_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines, std::size_t near);

// The same over whole windows, through an index of the conversion's lines.
std::optional<Match> indexed_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines);

}  // namespace bookconv::diff
