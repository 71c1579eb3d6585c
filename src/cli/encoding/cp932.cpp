/*
 * Builds the text functions on cp932::decode and cp932::encode, which the platform supplies.
 * Utf8Decoder resumes after each stop of the converter, replacing a bad byte or holding a cut
 * character in pending_. exact_utf8 calls the converter directly, so that a bad byte fails instead
 * of being replaced.
 */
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
        // One byte is skipped, not two, so the byte after a bad lead is read afresh: 0x81 0x20
        // gives U+FFFD and a space.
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

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) continue;
        const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // i is already past the lead: 0xE3 with one byte after it gives i + 2 > size and fails
        // before any read.
        if (lead < 0xC2 || lead > 0xF4 || i + more > bytes.size()) return false;
        // The second byte's range rules out overlong forms, the surrogates
        // and code points past U+10FFFF.
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (std::size_t k = 0; k < more; ++k, ++i) {
            const auto next = static_cast<unsigned char>(bytes[i]);
            if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) return false;
        }
    }
    return true;
}

bool exact_utf8(std::string_view sjis, std::string& utf8) {
    utf8.clear();
    // A cut character also leaves taken short; utf8 then keeps what was converted before the stop.
    if (cp932::decode(sjis, utf8).taken != sjis.size()) return false;
    std::string back;
    return cp932::encode(utf8, back) && back == sjis;
}

}  // namespace bookconv::cli
