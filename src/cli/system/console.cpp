#include "cli/system/console.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "driver/system/system_file.hpp"

namespace bookconv::cli {
namespace {

#if defined(_WIN32)

bool is_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// A real console, not a pipe or a file (nor a terminal emulated on a pipe).
bool is_console(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool terminal_reads_utf8(int fd) {
    return is_console(fd) && GetConsoleOutputCP() != 932;
}

// Whole UTF-8 text written to a console as UTF-16.
bool write_console(int fd, std::string_view utf8) {
    if (utf8.empty()) return true;
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(utf8.size(), L'\0');
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), size);
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (int done = 0; done < wide_size;) {
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide_size - done),
                           &written, nullptr) ||
            written == 0)
            return false;
        done += static_cast<int>(written);
    }
    return true;
}

#else

bool terminal_reads_utf8(int fd) {
    if (::isatty(fd) != 1) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

#endif

}  // namespace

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

Stream::Stream(int fd, bool utf8) : fd_(fd), utf8_(utf8) {
#if defined(_WIN32)
    wide_console_ = utf8 && is_console(fd);
#endif
}

void Stream::append(std::string& line, std::string_view bytes, bool sjis) const {
    if (!sjis || !utf8_) {
#if defined(_WIN32)
        // A file name is UTF-8 inside the program; among Shift_JIS text it is
        // given in code page 932 too, where all of its characters have a code
        // there (else it stays UTF-8: no character is lost to a guess).
        if (!sjis && !utf8_ && !is_ascii(bytes)) {
            std::string encoded;
            if (cp932::encode(bytes, encoded)) {
                line += encoded;
                return;
            }
        }
#endif
        line.append(bytes);
        return;
    }
    append_utf8(bytes, line);
}

void Stream::write_sjis(std::string_view sjis) {
    if (!utf8_) return put(sjis);
    std::string text;
    append(text, sjis, true);
    put(text);
}

void Stream::write_raw(std::string_view bytes) {
    put(bytes);
}

void Stream::write_line(std::initializer_list<Piece> pieces) {
    std::string line;
    for (const Piece& piece : pieces) append(line, piece.bytes, piece.sjis);
    line += "\r\n";
    put(line);
}

void Stream::put(std::string_view bytes) {
    // What cannot be written (a closed pipe, a full disk) is dropped: the
    // conversions go on, and the exit status still tells the outcome.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) return;
#if defined(_WIN32)
    if (wide_console_) {
        broken_ = !write_console(fd_, bytes);
        return;
    }
#endif
    broken_ = !write_all(fd_, bytes.data(), bytes.size());
    if (broken_) why_broken_ = std::strerror(errno);
}

std::string Stream::failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return broken_ && why_broken_.empty() ? "the write failed" : why_broken_;
}

void write_book_line(Stream& err, std::string_view book, std::string_view what, bool sjis) {
    err.write_line({{"bookconv: ", false}, {book, false}, {": ", false}, {what, sjis}});
}

TraceStreamSink::~TraceStreamSink() {
    std::string rest;
    decoder_.finish(rest);
    if (!rest.empty()) out_.write_raw(rest);
}

void TraceStreamSink::write(const char* data, std::size_t size) {
    if (!out_.utf8()) return out_.write_raw({data, size});
    std::string text;
    decoder_.decode({data, size}, text);
    out_.write_raw(text);
}

}  // namespace bookconv::cli
