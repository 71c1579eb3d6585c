#include "cli/cp932.hpp"

#include <cerrno>

namespace bookconv::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Converts all of `in`, or fails at the first byte it cannot.
bool convert_exactly(Iconv& converter, std::string_view in, std::string& out) {
    return converter.valid() && converter.convert(in, out).error == 0;
}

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

void append_utf8(std::string_view sjis, std::string& out) {
    Utf8Decoder decoder;
    decoder.decode(sjis, out);
    decoder.finish(out);
}

bool exact_utf8(std::string_view sjis, std::string& utf8) {
    // Opened once per thread: a report decodes every text of every resource tag.
    thread_local Iconv decoding("UTF-8", "CP932"), encoding("CP932", "UTF-8");
    utf8.clear();
    std::string back;
    return convert_exactly(decoding, sjis, utf8) && convert_exactly(encoding, utf8, back) &&
           back == sjis;
}

}  // namespace bookconv::cli
