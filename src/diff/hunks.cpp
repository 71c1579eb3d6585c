#include "diff/hunks.hpp"

#include <algorithm>

namespace bookconv::diff {
namespace {

// Two changes with at most this many equal lines between them share a hunk:
// their contexts would touch or overlap.
constexpr std::size_t kJoinedGap = 2 * kContextLines;
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[m";
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// The name in a header line, quoted as patch reads it back when it holds
// what would end it or break the line.
std::string header_name(std::string_view name) {
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f || c == '"';
    });
    if (plain) return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
            case '\\':
                quoted += '\\';
                quoted += c;
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\n':
                quoted += "\\n";
                break;
            default:
                if (byte < ' ' || byte == 0x7f) {
                    const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                          static_cast<char>('0' + ((byte >> 3) & 7)),
                                          static_cast<char>('0' + (byte & 7))};
                    quoted.append(octal, sizeof octal);
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

// GNU diff's line range: `START,COUNT`, `START` alone for one line, and for
// none the line before the place, with a count of 0.
std::string range(std::size_t start, std::size_t count) {
    if (count == 1) return std::to_string(start);
    return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

}  // namespace

void HunkWriter::equal(std::string_view content, bool lf) {
    if (open_ && run_ < kContextLines) context(content, lf);
    Kept& kept = next_kept();
    kept.content.assign(content);
    kept.spooled.reset();
    kept.lf = lf;
    took_equal();
}
// The same for a long line, held in `content`.
void HunkWriter::equal(std::unique_ptr<Spool> content, bool lf) {
    if (open_ && run_ < kContextLines) context(*content, lf);
    Kept& kept = next_kept();
    kept.content.clear();
    kept.spooled = std::move(content);
    kept.lf = lf;
    took_equal();
}

// A line of the book (`-`) or of the conversion (`+`) alone.
void HunkWriter::changed(char mark, std::string_view content, bool lf) {
    begin_change();
    line(mark, content, lf);
    count(mark);
}
void HunkWriter::changed(char mark, const Spool& content, bool lf) {
    begin_change();
    line(mark, content, lf);
    count(mark);
}
// The same for the head of `side`, a long line, streamed.
void HunkWriter::changed(char mark, Side& side) {
    begin_change();
    begin_line(mark);
    const bool lf = side.stream_long([&](std::string_view piece) { content(piece, false); });
    content({}, true);
    end_line(mark, lf);
    count(mark);
}

// Closes the last hunk; returns whether any was written.
bool HunkWriter::finish() {
    if (open_) close();
    return written_;
}

HunkWriter::Kept& HunkWriter::next_kept() {
    Kept& kept = kept_[kept_next_];
    kept_next_ = (kept_next_ + 1) % kContextLines;
    return kept;
}
void HunkWriter::took_equal() {
    ++run_;
    ++old_line_;
    ++new_line_;
}
void HunkWriter::count(char mark) {
    if (mark == '-') {
        ++old_count_;
        ++old_line_;
    } else {
        ++new_count_;
        ++new_line_;
    }
}

// Before a removed or added line: the equal lines since the last change
// become its context, in the hunk that is open or a new one.
void HunkWriter::begin_change() {
    if (open_ && run_ <= kJoinedGap) {
        // The first kContextLines are in the hunk already; the rest are
        // the last lines kept.
        keep_as_context(run_ > kContextLines ? run_ - kContextLines : 0);
    } else {
        if (open_) close();
        const std::size_t lead = std::min(run_, kContextLines);
        open_ = true;
        old_start_ = old_line_ - lead + 1;
        new_start_ = new_line_ - lead + 1;
        old_count_ = 0;
        new_count_ = 0;
        keep_as_context(lead);
    }
    run_ = 0;
}

// The last `count` equal lines kept, in order, as context.
void HunkWriter::keep_as_context(std::size_t count) {
    for (std::size_t back = count; back > 0; --back) {
        const Kept& kept = kept_[(kept_next_ + kContextLines - back) % kContextLines];
        if (kept.spooled) {
            context(*kept.spooled, kept.lf);
        } else {
            context(kept.content, kept.lf);
        }
    }
}

template <typename Content>
void HunkWriter::context(const Content& content, bool lf) {
    line(' ', content, lf);
    ++old_count_;
    ++new_count_;
}

void HunkWriter::line(char mark, std::string_view text, bool lf) {
    begin_line(mark);
    content(text, true);
    end_line(mark, lf);
}
void HunkWriter::line(char mark, const Spool& text, bool lf) {
    begin_line(mark);
    text.replay([&](std::string_view piece) { content(piece, false); });
    content({}, true);
    end_line(mark, lf);
}
void HunkWriter::begin_line(char mark) {
    if (options_.colour && mark != ' ') body_.append(mark == '-' ? kRed : kGreen);
    body_.append(std::string_view(&mark, 1));
}
void HunkWriter::content(std::string_view piece, bool line_ends) {
    if (!options_.show) {
        body_.append(piece);
        return;
    }
    shown_.clear();
    options_.show(piece, line_ends, shown_);
    body_.append(shown_);
}
void HunkWriter::end_line(char mark, bool lf) {
    if (options_.colour && mark != ' ') body_.append(kReset);
    body_.append("\n");
    if (!lf) body_.append(kNoNewline);
}

void HunkWriter::close() {
    std::string head;
    if (!written_) {
        const std::string name = header_name(options_.book_name);
        header_line(head, kBold, "--- " + name);
        header_line(head, kBold, "+++ " + name + " (converted)");
        written_ = true;
    }
    header_line(
        head, kCyan,
        "@@ -" + range(old_start_, old_count_) + " +" + range(new_start_, new_count_) + " @@");
    out_.write(head.data(), head.size());
    body_.replay([&](std::string_view piece) { out_.write(piece.data(), piece.size()); });
    body_.clear();
    open_ = false;
}
void HunkWriter::header_line(std::string& to, std::string_view colour,
                             const std::string& text) const {
    if (options_.colour) to += colour;
    to += text;
    if (options_.colour) to += kReset;
    to += '\n';
}

}  // namespace bookconv::diff
