#include "cli/encoding/cp932.hpp"

namespace bookconv::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void Utf8Decoder::decode(std::string_view sjis, std::string& out) {
    const std::string in = pending_ + std::string(sjis);
    pending_.clear();
    for (std::string_view rest = in; !rest.empty();) {
        const cp932::Decoded decoded = cp932::decode(rest, out);
        rest.remove_prefix(decoded.taken);
        if (decoded.stop == cp932::Stop::NONE) break;
        if (decoded.stop == cp932::Stop::CUT) {  // wait for the rest
            pending_.assign(rest);
            break;
        }
        out.append(kReplacement);  // no character of the code page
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
    utf8.clear();
    if (cp932::decode(sjis, utf8).taken != sjis.size()) return false;
    std::string back;
    return cp932::encode(utf8, back) && back == sjis;
}

}  // namespace bookconv::cli
