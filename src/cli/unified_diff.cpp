#include "cli/unified_diff.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/failure.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::cli {
namespace {

constexpr std::size_t kContextLines = 3;
// Two changes with at most this many equal lines between them share a hunk:
// their contexts would touch or overlap.
constexpr std::size_t kJoinedGap = 2 * kContextLines;
// Where the sides differ, pairs of lines up to this far from the first
// differing ones are tried first, nearest first: most conversions change a
// line in place or add or drop a few. Only beyond is the window indexed.
constexpr std::size_t kNearLines = 48;

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[m";
constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

enum class LineKind {
    LINE,  // a line held in a buffer
    LONG,  // a line longer than the limit, only ever streamed
    END,   // no more lines
};

// The lines of one side, read from its source into a buffer that holds any
// line up to the long-line limit whole.
class LineReader {
  public:
    LineReader(ByteSource& source, std::size_t long_line_bytes)
        : source_(source),
          long_(long_line_bytes),
          capacity_(2 * long_line_bytes),
          size_(std::min<std::size_t>(capacity_, kFirstBufferBytes)),
          buffer_(new char[size_]) {}

    struct Peek {
        LineKind kind;
        std::string_view content;  // valid until the reader is used again
        bool lf;
    };

    // The next line, not consumed.
    Peek peek() {
        for (;;) {
            const std::size_t held = end_ - pos_;
            if (scanned_ < held) {
                const void* lf =
                    std::memchr(buffer_.get() + pos_ + scanned_, '\n', held - scanned_);
                if (lf != nullptr) {
                    const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) -
                                                                 (buffer_.get() + pos_));
                    if (length > long_) return {LineKind::LONG, {}, true};
                    scanned_ = length;
                    peeked_ = length + 1;
                    return {LineKind::LINE, {buffer_.get() + pos_, length}, true};
                }
                scanned_ = held;
            }
            if (held > long_) return {LineKind::LONG, {}, false};
            if (ended_) {
                if (held == 0) return {LineKind::END, {}, false};
                peeked_ = held;
                return {LineKind::LINE, {buffer_.get() + pos_, held}, false};
            }
            fill();
        }
    }

    // Takes the line peek() gave.
    void consume() {
        pos_ += peeked_;
        scanned_ = 0;
        peeked_ = 0;
    }

    // Hands the content of the line peek() called long to `piece`, in
    // pieces, and takes it with its line feed; returns whether it had one.
    template <typename Piece>
    bool stream_long(Piece&& piece) {
        for (;;) {
            const std::size_t held = end_ - pos_;
            const char* const begin = buffer_.get() + pos_;
            if (const void* lf = std::memchr(begin, '\n', held)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
                piece(std::string_view(begin, length));
                pos_ += length + 1;
                scanned_ = 0;
                return true;
            }
            if (held > 0) piece(std::string_view(begin, held));
            pos_ = end_;
            scanned_ = 0;
            if (ended_) return false;
            fill();
        }
    }

  private:
    // Moves the bytes not yet taken to the front and reads more after them.
    // The buffer starts small, as most books are, and doubles while a line
    // that is not yet long fills it.
    void fill() {
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == size_) {
            const std::size_t grown = std::min(capacity_, 2 * size_);
            std::unique_ptr<char[]> larger(new char[grown]);
            std::memcpy(larger.get(), buffer_.get(), end_);
            buffer_ = std::move(larger);
            size_ = grown;
        }
        const std::size_t got = source_.read(buffer_.get() + end_, size_ - end_);
        if (got == 0) ended_ = true;
        end_ += got;
    }

    ByteSource& source_;
    const std::size_t long_;
    static constexpr std::size_t kFirstBufferBytes = 16 * 1024;
    const std::size_t capacity_;  // more than long_: a line not yet long always has room
    std::size_t size_;            // of the buffer now, up to capacity_
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from pos_ known to hold no line feed
    std::size_t peeked_ = 0;
    bool ended_ = false;
};

struct Line {
    std::string content;
    std::size_t hash;
    bool lf;
};

bool same(const Line& a, const Line& b) {
    return a.hash == b.hash && a.lf == b.lf && a.content == b.content;
}

// One side of the diff: its lines as they come, and those loaded ahead of it
// while a difference is looked into, within the window's limits.
class Side {
  public:
    Side(ByteSource& source, const DiffLimits& limits)
        : reader_(source, limits.long_line_bytes), limits_(limits) {}

    struct Head {
        LineKind kind;
        std::string_view content;  // valid until the side is used again
        bool lf;
    };
    Head head() {
        if (!ahead_.empty()) return {LineKind::LINE, ahead_.front().content, ahead_.front().lf};
        const LineReader::Peek peek = reader_.peek();
        return {peek.kind, peek.content, peek.lf};
    }
    // Takes the head, a LINE.
    void pop() {
        if (ahead_.empty()) {
            reader_.consume();
            return;
        }
        bytes_ -= ahead_.front().content.size();
        ahead_.pop_front();
    }

    // Loads lines ahead until `wanted` are, or the window is full, or a long
    // line or the end comes; returns how many are loaded.
    std::size_t load(std::size_t wanted) {
        wanted = std::min(wanted, limits_.window_lines);
        while (ahead_.size() < wanted) {
            const LineReader::Peek peek = reader_.peek();
            if (peek.kind != LineKind::LINE) break;
            if (!ahead_.empty() && bytes_ + peek.content.size() > limits_.window_bytes) break;
            ahead_.push_back(
                {std::string(peek.content), std::hash<std::string_view>{}(peek.content), peek.lf});
            bytes_ += peek.content.size();
            reader_.consume();
        }
        return ahead_.size();
    }
    const Line& operator[](std::size_t k) const { return ahead_[k]; }
    // Whether the lines loaded are followed by a long line.
    bool cut_by_long() { return reader_.peek().kind == LineKind::LONG; }

    // Streams the head, a LONG line; returns whether it ended with a line feed.
    template <typename Piece>
    bool stream_long(Piece&& piece) {
        return reader_.stream_long(piece);
    }

  private:
    LineReader reader_;
    const DiffLimits& limits_;
    std::deque<Line> ahead_;
    std::size_t bytes_ = 0;
};

// Bytes kept for later, in memory up to a size and beyond it in an unnamed
// temporary file: a hunk's lines until its header can be written, and long
// lines while they are compared.
class Spool {
  public:
    explicit Spool(std::size_t memory_bytes) : memory_bytes_(memory_bytes) {}
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void append(std::string_view bytes) {
        memory_.append(bytes);
        if (memory_.size() >= memory_bytes_) spill();
    }
    std::size_t size() const { return static_cast<std::size_t>(file_bytes_) + memory_.size(); }

    // Everything appended, in order, to `piece`, in pieces.
    template <typename Piece>
    void replay(Piece&& piece) const {
        for (std::size_t done = 0; done < static_cast<std::size_t>(file_bytes_);) {
            const std::string_view got =
                read_file(done, static_cast<std::size_t>(file_bytes_) - done);
            piece(got);
            done += got.size();
        }
        if (!memory_.empty()) piece(std::string_view(memory_));
    }

    // Whether the bytes from `offset` on begin with `bytes`.
    bool holds_at(std::size_t offset, std::string_view bytes) const {
        if (offset + bytes.size() > size()) return false;
        while (!bytes.empty() && offset < static_cast<std::size_t>(file_bytes_)) {
            const std::string_view got = read_file(
                offset, std::min(bytes.size(), static_cast<std::size_t>(file_bytes_) - offset));
            if (got != bytes.substr(0, got.size())) return false;
            offset += got.size();
            bytes.remove_prefix(got.size());
        }
        return bytes.empty() ||
               std::string_view(memory_).substr(offset - static_cast<std::size_t>(file_bytes_),
                                                bytes.size()) == bytes;
    }

    void clear() {
        memory_.clear();
        if (file_bytes_ == 0) return;
        file_bytes_ = 0;
        if (!truncate_file(file_)) {
            // What follows overwrites it from the start all the same.
        }
    }

  private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // Up to `wanted` bytes of the file from `offset` on (at least one).
    std::string_view read_file(std::size_t offset, std::size_t wanted) const {
        if (!chunk_) chunk_.reset(new char[kChunkBytes]);
        for (;;) {
            const long long got = read_from(file_, chunk_.get(), std::min(wanted, kChunkBytes),
                                            static_cast<std::int64_t>(offset));
            if (got > 0) return {chunk_.get(), static_cast<std::size_t>(got)};
            if (got < 0 && interrupted_call()) continue;
            throw ConversionError(Failure::CannotWrite,
                                  std::string("the diff's temporary file cannot be read: ") +
                                      (got < 0 ? last_error_text() : "it is short"));
        }
    }

    void spill() {
        if (unusable_) return;
        if (!file_.valid()) {
            file_ = make_temporary_file("diff");
            if (!file_.valid()) {
                unusable_ = true;  // the bytes stay in memory instead
                return;
            }
        }
        for (std::size_t done = 0; done < memory_.size();) {
            const long long put = write_at(file_, memory_.data() + done, memory_.size() - done,
                                           file_bytes_ + static_cast<std::int64_t>(done));
            if (put < 0 && interrupted_call()) continue;
            if (put <= 0) {
                // A full disk: what did go stays, the rest and all that
                // follows in memory, so the order holds.
                file_bytes_ += static_cast<std::int64_t>(done);
                memory_.erase(0, done);
                unusable_ = true;
                return;
            }
            done += static_cast<std::size_t>(put);
        }
        file_bytes_ += static_cast<std::int64_t>(memory_.size());
        memory_.clear();
    }

    const std::size_t memory_bytes_;
    std::string memory_;
    FileHandle file_;
    std::int64_t file_bytes_ = 0;
    bool unusable_ = false;
    mutable std::unique_ptr<char[]> chunk_;
};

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

// Puts the lines of the diff together into hunks: keeps the last equal lines
// for the context of the next change, joins changes whose contexts meet, and
// writes a hunk once it is closed.
class HunkWriter {
  public:
    HunkWriter(ByteSink& out, const DiffOptions& options)
        : out_(out), options_(options), body_(options.limits.hunk_memory_bytes) {}

    void equal(std::string_view content, bool lf) {
        if (open_ && run_ < kContextLines) context(content, lf);
        Kept& kept = next_kept();
        kept.content.assign(content);
        kept.spooled.reset();
        kept.lf = lf;
        took_equal();
    }
    // The same for a long line, held in `content`.
    void equal(std::unique_ptr<Spool> content, bool lf) {
        if (open_ && run_ < kContextLines) context(*content, lf);
        Kept& kept = next_kept();
        kept.content.clear();
        kept.spooled = std::move(content);
        kept.lf = lf;
        took_equal();
    }

    // A line of the book (`-`) or of the conversion (`+`) alone.
    void changed(char mark, std::string_view content, bool lf) {
        begin_change();
        line(mark, content, lf);
        count(mark);
    }
    void changed(char mark, const Spool& content, bool lf) {
        begin_change();
        line(mark, content, lf);
        count(mark);
    }
    // The same for the head of `side`, a long line, streamed.
    void changed(char mark, Side& side) {
        begin_change();
        begin_line(mark);
        const bool lf = side.stream_long([&](std::string_view piece) { content(piece, false); });
        content({}, true);
        end_line(mark, lf);
        count(mark);
    }

    // Closes the last hunk; returns whether any was written.
    bool finish() {
        if (open_) close();
        return written_;
    }

  private:
    struct Kept {
        std::string content;
        std::unique_ptr<Spool> spooled;  // a long line's content instead
        bool lf = true;
    };

    Kept& next_kept() {
        Kept& kept = kept_[kept_next_];
        kept_next_ = (kept_next_ + 1) % kContextLines;
        return kept;
    }
    void took_equal() {
        ++run_;
        ++old_line_;
        ++new_line_;
    }
    void count(char mark) {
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
    void begin_change() {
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
    void keep_as_context(std::size_t count) {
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
    void context(const Content& content, bool lf) {
        line(' ', content, lf);
        ++old_count_;
        ++new_count_;
    }

    void line(char mark, std::string_view text, bool lf) {
        begin_line(mark);
        content(text, true);
        end_line(mark, lf);
    }
    void line(char mark, const Spool& text, bool lf) {
        begin_line(mark);
        text.replay([&](std::string_view piece) { content(piece, false); });
        content({}, true);
        end_line(mark, lf);
    }
    void begin_line(char mark) {
        if (options_.colour && mark != ' ') body_.append(mark == '-' ? kRed : kGreen);
        body_.append(std::string_view(&mark, 1));
    }
    void content(std::string_view piece, bool line_ends) {
        if (!options_.show) {
            body_.append(piece);
            return;
        }
        shown_.clear();
        options_.show(piece, line_ends, shown_);
        body_.append(shown_);
    }
    void end_line(char mark, bool lf) {
        if (options_.colour && mark != ' ') body_.append(kReset);
        body_.append("\n");
        if (!lf) body_.append(kNoNewline);
    }

    void close() {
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
    void header_line(std::string& to, std::string_view colour, const std::string& text) const {
        if (options_.colour) to += colour;
        to += text;
        if (options_.colour) to += kReset;
        to += '\n';
    }

    ByteSink& out_;
    const DiffOptions& options_;
    Spool body_;
    std::string shown_;
    bool written_ = false;

    std::size_t old_line_ = 0;  // lines of each side taken so far
    std::size_t new_line_ = 0;
    std::size_t run_ = 0;  // equal lines since the last change (or the start)
    std::array<Kept, kContextLines> kept_{};
    std::size_t kept_next_ = 0;

    bool open_ = false;
    std::size_t old_start_ = 0;
    std::size_t new_start_ = 0;
    std::size_t old_count_ = 0;
    std::size_t new_count_ = 0;
};

struct Match {
    std::size_t removed;  // lines of the book before the pair that matches
    std::size_t added;    // lines of the conversion before it
};

// The pair of equal lines nearest the heads (the fewest lines between them
// and the heads, then the nearest to a change in place) among the first
// `near` lines loaded ahead of each side.
std::optional<Match> nearest_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines, std::size_t near) {
    for (std::size_t apart = 1; apart <= near; ++apart) {
        for (std::size_t skew = apart % 2; skew <= apart; skew += 2) {
            const std::size_t removed[] = {(apart + skew) / 2, (apart - skew) / 2};
            for (const std::size_t r : removed) {
                const std::size_t a = apart - r;
                if (r < book_lines && a < converted_lines && same(book[r], converted[a]))
                    return Match{r, a};
                if (skew == 0) break;
            }
        }
    }
    return std::nullopt;
}

// The same over whole windows, through an index of the conversion's lines.
std::optional<Match> indexed_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines) {
    std::unordered_map<std::size_t, std::size_t> first;  // line hash → first place
    first.reserve(converted_lines);
    for (std::size_t a = 0; a < converted_lines; ++a) first.emplace(converted[a].hash, a);
    std::optional<Match> best;
    std::size_t best_apart = book_lines + converted_lines;
    for (std::size_t r = 0; r < book_lines && r < best_apart; ++r) {
        const auto found = first.find(book[r].hash);
        if (found == first.end()) continue;
        // A line whose hash only collides with another's is passed over: a
        // match missed, never a wrong one.
        const std::size_t a = found->second;
        if (r + a < best_apart && same(book[r], converted[a])) {
            best = Match{r, a};
            best_apart = r + a;
        }
    }
    return best;
}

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

}  // namespace bookconv::cli
