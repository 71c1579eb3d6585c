// Standard output and error as the user sees them. The program's texts are
// Shift_JIS bytes; a stream that is a terminal whose locale is UTF-8 gets the
// same text in UTF-8 instead, so that messages are readable where people read
// them, while pipes and files keep the bytes every script reads today. On
// Windows the terminal is a console (known by GetConsoleMode): whatever its
// code page, it gets every line as UTF-16 through the console's own wide
// writes, which no code page can garble, so that messages, names, -l,
// --resources and a report on standard output all show in one encoding. The
// books themselves are never re-encoded.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cli/encoding/cp932.hpp"
#include "cli/options/options.hpp"
#include "common/text_stream.hpp"

namespace bookconv::cli {

// Whether text written to `fd` should be UTF-8 (on Windows: UTF-8 or, to a
// console, UTF-16), for the encoding asked for. Needs setlocale(LC_ALL, "")
// to have been called.
bool wants_utf8(int fd, MessageEncoding encoding);

// Readies `fd` for the escape codes of colour, and says whether it takes
// them: a Windows console has its virtual-terminal processing turned on,
// and takes none where that cannot be done (before Windows 10); anything
// else takes the bytes as they are.
bool takes_colour(int fd);

#if defined(_WIN32)
// Whether `handle` is a console (GetConsoleMode answers for it).
bool is_console_handle(void* handle);
// Writes UTF-8 text to a console as UTF-16. A character cut off at the end
// of `utf8` is kept in `tail` for the next write (UTF-8 handed on in pieces
// is never turned into replacement characters where it was cut).
bool write_console(void* console, std::string_view utf8, std::string& tail);
#endif

// Appends `bytes` to `out` with every byte that would drive a terminal shown
// in caret notation (^[ for ESC, ^? for DEL; in UTF-8 text, M-^[ for the C1
// controls U+0080 to U+009F): C0 controls but TAB, and, unless
// `keep_line_ends`, line feeds and carriage returns too; with it, a line feed
// and the CR of a CR LF pass, a CR at the end of `bytes` taken for one whose
// line feed comes next (the trace ends its lines in CR LF, and a line of the
// diff ends after its content).
void show_controls(std::string_view bytes, bool utf8, bool keep_line_ends, std::string& out);

// One of the two standard streams. Writes are whole: text written with one
// call is never interleaved with another thread's.
//
// Every line it writes is in one encoding: the program's own texts are
// Shift_JIS, and a file name (which on Linux is usually UTF-8) is written in
// the encoding of the line it stands in: in a Shift_JIS line, a name that is
// UTF-8 is given in code page 932 where every character of it has a code
// there; in a UTF-8 line, a name that is Shift_JIS and not UTF-8 is decoded.
// Otherwise, and in what is for tools (-l, the diff's headers in a pipe), a
// name stays the bytes the file system has.
class Stream {
  public:
    // `shows_controls`: the stream is a terminal (or is to be shown on one),
    // which the bytes of a book or a name must not drive.
    Stream(int fd, bool utf8, bool shows_controls = false);

    // Program text in Shift_JIS (messages, trace lines).
    void write_sjis(std::string_view sjis);
    // Bytes as they are (ASCII text, lines for tools).
    void write_raw(std::string_view bytes);
    // Names for tools (-l), the file system's bytes; on a Windows console,
    // where no tool reads them, shown as UTF-16 like every other line.
    void write_names(std::string_view names);

    enum class Kind {
        TEXT,  // the program's own Shift_JIS text
        NAME,  // the file system's text: names, and ASCII around them
        BOOK,  // Shift_JIS bytes from a book
    };
    // A piece of a line: `{bytes, true}` is the program's text, `{bytes,
    // false}` a name or ASCII.
    struct Piece {
        Piece(std::string_view b, bool sjis) : bytes(b), kind(sjis ? Kind::TEXT : Kind::NAME) {}
        Piece(std::string_view b, Kind k) : bytes(b), kind(k) {}
        std::string_view bytes;
        Kind kind;
    };
    // A line made of pieces, ended by `end` (CR LF for messages and trace
    // lines, LF for lines for the tools of the system).
    void write_line(std::initializer_list<Piece> pieces, std::string_view end = "\r\n");
    // Many lines in one write (a book's lines of one kind, which may be
    // thousands): each made by append_line, then all written by write_lines.
    void append_line(std::string& lines, std::initializer_list<Piece> pieces,
                     std::string_view end = "\r\n") const;
    void write_lines(std::string_view lines);

    // A status line (the progress of a run), drawn in place at the cursor's
    // line: `line` replaces the one shown before. It is wiped before anything
    // else is written, and by clear_status(), so that what stays on the
    // screen is what would be there without it. `line` is ASCII and shorter
    // than a terminal's line, so that it never wraps.
    void show_status(std::string_view line);
    void clear_status();

    bool utf8() const { return utf8_; }
    bool shows_controls() const { return shows_controls_; }
    // Why a write failed (the system's text), or "" while every write went.
    std::string failure() const;

  private:
    void append(std::string& line, const Piece& piece) const;
    void put(std::string_view bytes);
    // What wipes the status line shown, "" when none is; with the lock held.
    std::string status_wipe() const;
    void write_locked(std::string_view bytes, bool names = false);

    int fd_;
    bool utf8_;
    bool shows_controls_;
#if defined(_WIN32)
    bool console_ = false;       // Windows: the stream is a console
    bool wide_console_ = false;  // Windows: UTF-8 text written as UTF-16
    std::string console_tail_;   // the start of a character cut off
#endif
    std::size_t status_width_ = 0;  // of the status line shown; 0: none
    bool broken_ = false;           // once a write failed, the rest is dropped
    std::string why_broken_;
    mutable std::mutex mutex_;
};

// A file name in the encoding of a line: UTF-8 (`utf8`) or Shift_JIS.
void append_name(std::string_view name, bool utf8, std::string& line);

// `bookconv: BOOK: WHAT` on standard error; `what` is Shift_JIS text when
// `sjis`, else ASCII.
void write_book_line(Stream& err, std::string_view book, std::string_view what, bool sjis);

// The trace streamed to standard output as the conversion writes it,
// decoded to UTF-8 when standard output wants it.
class TraceStreamSink : public ByteSink {
  public:
    explicit TraceStreamSink(Stream& out) : out_(out) {}
    ~TraceStreamSink() override;
    void write(const char* data, std::size_t size) override;

  private:
    void put(std::string_view text);

    Stream& out_;
    Utf8Decoder decoder_;
};

}  // namespace bookconv::cli
