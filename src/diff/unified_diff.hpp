// A book and its conversion side by side, as a unified diff in the form GNU
// diff writes with three lines of context, so that `patch` applied to the book
// gives exactly the conversion. Both are read once, front to back, and memory
// stays bounded whatever their size: equal lines are skipped as they come, and
// where the two differ only a window of lines ahead of each is held while they
// are matched up again.
//
// A line is the bytes up to its line feed, without it: the carriage return of
// a CR LF line is part of the line, so a line that only gains or loses its CR
// shows as changed. The diff's own lines end with a line feed alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/text_stream.hpp"

namespace bookconv {

// How much is held at once. The defaults are the program's; tests make them
// small to reach every limit with small books.
struct DiffLimits {
    // Where the two differ, the lines and bytes ahead of each side that are
    // looked through for a line the other side has too. When none is found,
    // both windows are shown as one change, and the diff goes on after them.
    std::size_t window_lines = 4096;
    std::size_t window_bytes = 4 << 20;
    // A longer line is never held: it is shown as removed or added, streamed
    // from its side, even where both sides have it alike (correct for patch,
    // if not the least change). Lines read are buffered in twice this size.
    std::size_t long_line_bytes = 128 << 10;
    // A hunk is written only once its line counts are known; up to this size
    // it waits in memory, beyond it in an unnamed temporary file (in $TMPDIR,
    // or the current folder); where none can be made the diff fails.
    std::size_t hunk_memory_bytes = 1 << 20;
};

// Turns the content of a line into what is shown, appending it to `shown`:
// called once per line with the whole content and `line_ends` set, or, for a
// line longer than DiffLimits::long_line_bytes, with its pieces and then with
// an empty piece and `line_ends`.
using ShowContent = std::function<void(std::string_view piece, bool line_ends, std::string& shown)>;

struct DiffOptions {
    // The header: `--- NAME` and `+++ NAME (converted)`, the name in double
    // quotes with C escapes when it holds a space, a control byte or a quote.
    std::string_view book_name;
    // Red removed lines, green added lines, cyan `@@` lines and a bold header,
    // each reset (ESC [ m) before its line feed.
    bool colour = false;
    // Empty: the content as it is, which is what patch reads.
    ShowContent show;
    DiffLimits limits;
};

// Writes the diff of `book` (the old side) and `converted` (the new side) to
// `out`, nothing at all when they are equal; returns whether they differ.
// Errors of the sources and the sink go through as their ConversionError.
bool write_unified_diff(ByteSource& book, ByteSource& converted, ByteSink& out,
                        const DiffOptions& options);

}  // namespace bookconv
