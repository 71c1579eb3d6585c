/*
 * Turns messages, names and book text into the bytes a terminal, pipe or file is to get, and
 * writes them. Stream converts each piece to its own encoding, makes control characters visible
 * where asked, and sends the result through write_locked. The methods that write take mutex_
 * first, because the status line's width and the broken state are shared by whoever writes. A
 * drawn status line is wiped in the same write as the text that replaces it. TraceStreamSink
 * decodes text that comes in chunks and passes it to its Stream.
 */
#include "cli/system/console.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/system/interruptions.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {
namespace {

#if defined(_WIN32)

// A real console, not a pipe or a file (nor a terminal emulated on a pipe).
bool is_console(int fd) {
    return is_console_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// Every console reads UTF-16, whatever its code page.
bool terminal_reads_utf8(int fd) {
    return is_console(fd);
}

// How many bytes at the end of `utf8` begin a character that is cut off.
std::size_t cut_off_bytes(std::string_view utf8) {
    // Three bytes back are enough, as a character has at most four. With E3 81 at the end, 81 is
    // passed over and E3 asks for 3 bytes where 2 are there, so 2 is returned; with E3 81 82 the
    // character is whole and the result is 0.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, utf8.size()); ++back) {
        const auto byte = static_cast<unsigned char>(utf8[utf8.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

#else

bool terminal_reads_utf8(int fd) {
    if (::isatty(fd) != 1) return false;
    // The codeset is that of the locale set with setlocale; until one is set it is the C locale's.
    // The name must match exactly, and anything else counts as not UTF-8.
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

#endif

}  // namespace

#if defined(_WIN32)

// GetConsoleMode succeeds only on a console handle, so its result is the test and the mode itself
// is not used.
bool is_console_handle(void* handle) {
    DWORD mode = 0;
    return GetConsoleMode(static_cast<HANDLE>(handle), &mode) != 0;
}

// Writes UTF-8 to a console as UTF-16. A character cut off at the end is kept in `tail` and put
// before the next call's bytes, so the caller must pass the same `tail` each time for one console.
bool write_console(void* console, std::string_view utf8, std::string& tail) {
    std::string joined;
    if (!tail.empty()) {
        joined = std::move(tail) + std::string(utf8);
        utf8 = joined;
    }
    const std::size_t cut = cut_off_bytes(utf8);
    // Copied before the suffix is removed. When there was an old tail, `utf8` views `joined`, so
    // assigning to `tail` does not disturb it.
    tail.assign(utf8.substr(utf8.size() - cut));
    utf8.remove_suffix(cut);
    if (utf8.empty()) return true;
    const int size = static_cast<int>(utf8.size());
    // One UTF-16 unit per byte is always room enough: three bytes give one unit and four give two.
    std::wstring wide(utf8.size(), L'\0');
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), size);
    // In slices: consoles before Windows 8 refuse one call of more than their
    // 64 KiB buffer. A console held (a selection being made) waits in the call,
    // which Ctrl-C cancels.
    constexpr int kSliceChars = 8192;
    for (int done = 0; done < wide_size;) {
        // A slice of 8192 that would end in a high surrogate becomes 8191, and the pair opens the
        // next slice. A slice of 1 is never shortened, so the loop always moves on.
        int slice = std::min(wide_size - done, kSliceChars);
        // Never half of a surrogate pair.
        if (slice > 1 && slice < wide_size - done && wide[done + slice - 1] >= 0xD800 &&
            wide[done + slice - 1] <= 0xDBFF)
            --slice;
        DWORD written = 0;
        const BlockingCall may_wait;
        if (!WriteConsoleW(static_cast<HANDLE>(console), wide.data() + done,
                           static_cast<DWORD>(slice), &written, nullptr) ||
            written == 0)
            return false;
        // The console may take less than the slice, so only what it took is counted; taking
        // nothing was treated as a failure above, or the loop would not end.
        done += static_cast<int>(written);
    }
    return true;
}

bool takes_colour(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    // Not a console: a pipe or file takes escape codes as plain bytes.
    if (!GetConsoleMode(handle, &mode)) return true;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

#else

bool takes_colour(int) {
    return true;
}

#endif

// A named encoding holds for pipes and files too; only AUTO looks at where the stream goes, and
// whatever is not a UTF-8 terminal then gets Shift_JIS.
bool wants_utf8(int fd, MessageEncoding encoding) {
    switch (encoding) {
        case MessageEncoding::SJIS:
            return false;
        case MessageEncoding::UTF8:
            return true;
        case MessageEncoding::AUTO:
            break;
    }
    return terminal_reads_utf8(fd);
}

namespace {

bool is_ascii_text(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// Controls are spelt in caret form by flipping bit 0x40: ESC (1B) becomes ^[ and DEL (7F) becomes
// ^?. Going byte by byte is sound in Shift_JIS as well, since no second byte of a character is
// below 0x20 or is 0x7F.
void show_controls(std::string_view bytes, bool utf8, bool keep_line_ends, std::string& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A CR at the very end is kept because its LF may come with the next chunk; one before any
        // other byte is shown as ^M.
        const bool line_end =
            keep_line_ends &&
            (byte == '\n' || (byte == '\r' && (i + 1 == bytes.size() || bytes[i + 1] == '\n')));
        if ((byte < 0x20 && byte != '\t' && !line_end) || byte == 0x7F) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);
        } else if (utf8 && byte == 0xC2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            // C2 9B, a C1 control in UTF-8, is shown as M-^[. The test needs `utf8`, as C2 alone
            // is a katakana character in Shift_JIS.
            out += "M-^";
            out += static_cast<char>((static_cast<unsigned char>(bytes[++i]) - 0x80) ^ 0x40);
        } else {
            out += bytes[i];
        }
    }
}

// Converts a name only when its bytes are not already in the stream's encoding and the conversion
// succeeds.
void append_name(std::string_view name, bool utf8, std::string& line) {
    if (is_ascii_text(name)) {
        line.append(name);
        return;
    }
    const bool is_utf8 = valid_utf8(name);
    if (utf8) {
        std::string decoded;
        if (!is_utf8 && exact_utf8(name, decoded)) {
            line += decoded;
            return;
        }
    } else if (is_utf8) {
        std::string encoded;
        if (cp932::encode(name, encoded)) {
            line += encoded;
            return;
        }
    }
    // No character is lost to a guess: the bytes as the file system has them.
    line.append(name);
}

Stream::Stream(int fd, bool utf8, bool shows_controls)
    : fd_(fd), utf8_(utf8), shows_controls_(shows_controls) {
#if defined(_WIN32)
    // Kept apart from wide_console_ because names go to a console as UTF-16 even when the messages
    // are in Shift_JIS.
    console_ = is_console(fd);
    wide_console_ = utf8 && console_;
#endif
}

void Stream::append(std::string& line, const Piece& piece) const {
    std::string converted;
    // Only the program's own text goes straight into the line. Other pieces are converted first
    // and their controls shown after, as show_controls must look at bytes in the stream's
    // encoding.
    std::string& to = piece.kind == Kind::TEXT || !shows_controls_ ? line : converted;
    if (piece.kind == Kind::NAME) {
        append_name(piece.bytes, utf8_, to);
    } else if (utf8_) {
        append_utf8(piece.bytes, to);
    } else {
        to.append(piece.bytes);
    }
    // Only book text keeps its line ends: a newline in a name is shown as ^J and cannot break the
    // line.
    if (&to == &converted) show_controls(converted, utf8_, piece.kind == Kind::BOOK, line);
}

void Stream::write_sjis(std::string_view sjis) {
    if (!utf8_) return put(sjis);
    std::string text;
    append_utf8(sjis, text);
    put(text);
}

void Stream::write_raw(std::string_view bytes) {
    put(bytes);
}

void Stream::write_names(std::string_view names) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string wiped = status_wipe();
    status_width_ = 0;
    wiped.append(names);
    write_locked(wiped, true);
}

void Stream::write_line(std::initializer_list<Piece> pieces, std::string_view end) {
    std::string line;
    append_line(line, pieces, end);
    // The whole line goes out in one put, so lines from several threads do not mix.
    put(line);
}

void Stream::append_line(std::string& lines, std::initializer_list<Piece> pieces,
                         std::string_view end) const {
    for (const Piece& piece : pieces) append(lines, piece);
    lines += end;
}

void Stream::write_lines(std::string_view lines) {
    // An empty put would still wipe the status line.
    if (!lines.empty()) put(lines);
}

void Stream::put(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (status_width_ == 0) return write_locked(bytes);
    std::string wiped = status_wipe();
    status_width_ = 0;
    wiped.append(bytes);
    write_locked(wiped);
}

// The caller holds mutex_ and resets the width itself.
std::string Stream::status_wipe() const {
    if (status_width_ == 0) return "";
#if defined(_WIN32)
    // A console that takes no escape codes: spaces over the line.
    std::string spaces(status_width_ + 2, ' ');
    spaces.front() = '\r';
    spaces.back() = '\r';
    return spaces;
#else
    return "\r\x1b[K";
#endif
}

void Stream::show_status(std::string_view line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string drawn = status_width_ == 0 ? std::string(1, '\r') : status_wipe();
    drawn.append(line);
    // At least 1, as 0 means that no status is drawn. The width is in bytes, which are columns
    // only for ASCII text.
    status_width_ = std::max<std::size_t>(line.size(), 1);
    write_locked(drawn);
}

void Stream::clear_status() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (status_width_ == 0) return;
    const std::string wipe = status_wipe();
    status_width_ = 0;
    write_locked(wipe);
}

// The caller holds mutex_. The first failure sets broken_, which is not cleared here, so later
// writes are dropped.
void Stream::write_locked(std::string_view bytes, [[maybe_unused]] bool names) {
    // What cannot be written (a closed pipe, a full disk) is dropped: the
    // conversions go on, and the exit status still tells the outcome.
    if (broken_) return;
#if defined(_WIN32)
    // Names are UTF-8 inside the program, whatever the messages are in.
    if (wide_console_ || (names && console_)) {
        broken_ =
            !write_console(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), bytes, console_tail_);
        return;
    }
#endif
    broken_ = !write_all(fd_, bytes.data(), bytes.size());
    // Read at once, before another call can change errno. A failed console write leaves no reason,
    // and failure() then gives a general one.
    if (broken_) why_broken_ = std::strerror(errno);
}

std::string Stream::failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return broken_ && why_broken_.empty() ? "the write failed" : why_broken_;
}

void write_book_line(Stream& err, std::string_view book, std::string_view what, bool sjis) {
    err.write_line({{"bookconv: ", false}, {book, false}, {": ", false}, {what, sjis}});
}

// Gives out what the decoder still holds, such as half a character, so the Stream must outlive the
// sink.
TraceStreamSink::~TraceStreamSink() {
    std::string rest;
    decoder_.finish(rest);
    if (!rest.empty()) put(rest);
}

void TraceStreamSink::write(const char* data, std::size_t size) {
    if (!out_.utf8()) return put({data, size});
    std::string text;
    decoder_.decode({data, size}, text);
    put(text);
}

void TraceStreamSink::put(std::string_view text) {
    if (!out_.shows_controls()) return out_.write_raw(text);
    // The trace's lines end in CR LF; any other control is the book's.
    std::string shown;
    show_controls(text, out_.utf8(), true, shown);
    out_.write_raw(shown);
}

}  // namespace bookconv::cli
