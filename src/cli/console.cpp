/*
 * Picks an encoding for a descriptor and writes program text to it, converted from Shift_JIS where
 * the stream wants UTF-8. Conversion and the joining of pieces come before put, so its mutex
 * covers one finished buffer. TraceStreamSink keeps a decoder across writes, since a character may
 * be split between two of them.
 */
#include "cli/console.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <cstring>

#include "driver/posix_file.hpp"

namespace bookconv::cli {
bool wants_utf8(int fd, MessageEncoding encoding) {
    switch (encoding) {
        case MessageEncoding::SJIS:
            return false;
        case MessageEncoding::UTF8:
            return true;
        case MessageEncoding::AUTO:
            break;
    }
    if (::isatty(fd) != 1) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

void Stream::append(std::string& line, std::string_view bytes, bool sjis) const {
    // Raw pieces are copied even on a UTF-8 stream, so the bytes of a book's name are not decoded
    // as Shift_JIS.
    if (!sjis || !utf8_) {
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
    if (!broken_) broken_ = !write_all(fd_, bytes.data(), bytes.size());
}

void write_book_line(Stream& err, std::string_view book, std::string_view what, bool sjis) {
    err.write_line({{"bookconv: ", false}, {book, false}, {": ", false}, {what, sjis}});
}

// The Stream must outlive this sink, as a lead byte still pending here is written out as U+FFFD.
TraceStreamSink::~TraceStreamSink() {
    std::string rest;
    decoder_.finish(rest);
    if (!rest.empty()) out_.write_raw(rest);
}

void TraceStreamSink::write(const char* data, std::size_t size) {
    if (!out_.utf8()) return out_.write_raw({data, size});
    std::string text;
    // A 0x95 ending one call and a 0x5C starting the next come out as one character, 表.
    decoder_.decode({data, size}, text);
    out_.write_raw(text);
}

}  // namespace bookconv::cli
