#include "cli/console.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/posix_file.hpp"

namespace bookconv::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

Iconv::Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}

Iconv::~Iconv() {
    if (valid()) ::iconv_close(cd_);
}

bool Iconv::valid() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);
}

Iconv::Result Iconv::convert(std::string_view in, std::string& out) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // from the initial state
    std::string input(in);
    char* inp = input.data();
    std::size_t inleft = input.size();
    char chunk[1024];
    int error = 0;
    while (inleft > 0) {
        char* outp = chunk;
        std::size_t outleft = sizeof chunk;
        const std::size_t done = ::iconv(cd_, &inp, &inleft, &outp, &outleft);
        out.append(chunk, static_cast<std::size_t>(outp - chunk));
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) {
            error = errno;
            break;
        }
    }
    return {input.size() - inleft, error};
}

void Utf8Decoder::decode(std::string_view sjis, std::string& out) {
    if (!cp932_.valid()) {  // no CP932 here: the bytes as they are
        out.append(sjis);
        return;
    }
    const std::string in = pending_ + std::string(sjis);
    pending_.clear();
    for (std::string_view rest = in; !rest.empty();) {
        const Iconv::Result result = cp932_.convert(rest, out);
        rest.remove_prefix(result.converted);
        if (result.error == 0) break;
        if (result.error == EINVAL) {  // a character cut at the end: wait for the rest
            pending_.assign(rest);
            break;
        }
        out.append(kReplacement);  // EILSEQ: no character of the code page
        rest.remove_prefix(1);
    }
}

void Utf8Decoder::finish(std::string& out) {
    if (!pending_.empty()) out.append(kReplacement);
    pending_.clear();
}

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
    if (!sjis || !utf8_) {
        line.append(bytes);
        return;
    }
    Utf8Decoder decoder;
    decoder.decode(bytes, line);
    decoder.finish(line);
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
