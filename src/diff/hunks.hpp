// The lines of a diff put together into hunks: the last equal lines are kept
// for the context of the next change, changes whose contexts meet share a
// hunk, and a hunk is written, with its `@@` line, once it is closed and its
// line counts are known. The first hunk is preceded by the `---`/`+++` header.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_stream.hpp"
#include "diff/diff_lines.hpp"
#include "diff/spool.hpp"
#include "diff/unified_diff.hpp"

namespace bookconv::diff {

inline constexpr std::size_t kContextLines = 3;

class HunkWriter {
  public:
    HunkWriter(ByteSink& out, const DiffOptions& options)
        : out_(out), options_(options), body_(options.limits.hunk_memory_bytes) {}

    // A line both sides have.
    void equal(std::string_view content, bool lf);
    // The same for a long line, held in `content`.
    void equal(std::unique_ptr<Spool> content, bool lf);

    // A line of the book (`-`) or of the conversion (`+`) alone.
    void changed(char mark, std::string_view content, bool lf);
    void changed(char mark, const Spool& content, bool lf);
    // The same for the head of `side`, a long line, streamed.
    void changed(char mark, Side& side);

    // Closes the last hunk; returns whether any was written.
    bool finish();

  private:
    struct Kept {
        std::string content;
        std::unique_ptr<Spool> spooled;  // a long line's content instead
        bool lf = true;
    };

    Kept& next_kept();
    void took_equal();
    void count(char mark);
    void begin_change();
    void keep_as_context(std::size_t count);
    template <typename Content>
    void context(const Content& content, bool lf);
    void line(char mark, std::string_view text, bool lf);
    void line(char mark, const Spool& text, bool lf);
    void begin_line(char mark);
    void content(std::string_view piece, bool line_ends);
    void end_line(char mark, bool lf);
    void close();
    void header_line(std::string& to, std::string_view colour, const std::string& text) const;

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

}  // namespace bookconv::diff
