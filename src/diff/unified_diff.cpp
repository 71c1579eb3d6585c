#include "diff/unified_diff.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "diff/diff_lines.hpp"
#include "diff/hunks.hpp"
#include "diff/matcher.hpp"
#include "diff/spool.hpp"

namespace bookconv {
namespace {

using diff::HunkWriter;
using diff::indexed_match;
using diff::kNearLines;
using diff::LineKind;
using diff::Match;
using diff::nearest_match;
using diff::Side;
using diff::Spool;

// Both heads differ: the lines up to the next pair of equal lines (or the
// windows' ends when there is none) are written as removed and added.
void resolve(Side& book, Side& converted, HunkWriter& writer, const DiffLimits& limits) {
    if (book.head().kind == LineKind::LONG) return writer.changed('-', book);
    if (converted.head().kind == LineKind::LONG) return writer.changed('+', converted);

    std::size_t book_lines = book.load(kNearLines + 1);
    std::size_t converted_lines = converted.load(kNearLines + 1);
    std::optional<Match> match;
    if (book_lines > 0 && converted_lines > 0)
        match = nearest_match(book, book_lines, converted, converted_lines, kNearLines);
    if (!match && book_lines > 0 && converted_lines > 0) {
        book_lines = book.load(limits.window_lines);
        converted_lines = converted.load(limits.window_lines);
        match = indexed_match(book, book_lines, converted, converted_lines);
    }
    if (!match) {
        // Nothing to resynchronise on. A window cut short by a long line
        // goes alone, so that the long line comes next and the other side's
        // window is looked at again after it.
        const bool book_cut = book.cut_by_long();
        const bool converted_cut = converted.cut_by_long();
        match = Match{book_cut || !converted_cut ? book_lines : 0,
                      converted_cut || !book_cut ? converted_lines : 0};
    }
    for (std::size_t i = 0; i < match->removed; ++i) {
        writer.changed('-', book[0].content, book[0].lf);
        book.pop();
    }
    for (std::size_t i = 0; i < match->added; ++i) {
        writer.changed('+', converted[0].content, converted[0].lf);
        converted.pop();
    }
}

// Both heads are long lines: each is held (in memory, then in a temporary
// file) and the two compared, so that a long line both sides have alike is
// context like any other.
void compare_long_lines(Side& book, Side& converted, HunkWriter& writer, const DiffLimits& limits) {
    auto old_line = std::make_unique<Spool>(limits.hunk_memory_bytes);
    auto new_line = std::make_unique<Spool>(limits.hunk_memory_bytes);
    const bool old_lf = book.stream_long([&](std::string_view piece) { old_line->append(piece); });
    bool alike = true;
    const bool new_lf = converted.stream_long([&](std::string_view piece) {
        alike = alike && old_line->holds_at(new_line->size(), piece);
        new_line->append(piece);
    });
    if (alike && old_lf == new_lf && old_line->size() == new_line->size()) {
        writer.equal(std::move(old_line), old_lf);
        return;
    }
    writer.changed('-', *old_line, old_lf);
    writer.changed('+', *new_line, new_lf);
}

DiffLimits usable(DiffLimits limits) {
    limits.window_lines = std::max<std::size_t>(limits.window_lines, 1);
    limits.long_line_bytes = std::max<std::size_t>(limits.long_line_bytes, 1);
    return limits;
}

}  // namespace

bool write_unified_diff(ByteSource& book, ByteSource& converted, ByteSink& out,
                        const DiffOptions& options) {
    DiffOptions checked = options;
    checked.limits = usable(options.limits);
    Side old_side(book, checked.limits);
    Side new_side(converted, checked.limits);
    HunkWriter writer(out, checked);
    for (;;) {
        const Side::Head a = old_side.head();
        const Side::Head b = new_side.head();
        if (a.kind == LineKind::END && b.kind == LineKind::END) break;
        if (a.kind == LineKind::LINE && b.kind == LineKind::LINE && a.lf == b.lf &&
            a.content == b.content) {
            writer.equal(a.content, a.lf);
            old_side.pop();
            new_side.pop();
            continue;
        }
        if (a.kind == LineKind::LONG && b.kind == LineKind::LONG) {
            compare_long_lines(old_side, new_side, writer, checked.limits);
            continue;
        }
        resolve(old_side, new_side, writer, checked.limits);
    }
    return writer.finish();
}

}  // namespace bookconv
