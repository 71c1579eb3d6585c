#include "cli/books/glob_match.hpp"

#include <cctype>
#include <cstddef>
#include <cwctype>
#include <optional>

#include "cli/encoding/cp932.hpp"

namespace bookconv::cli {
namespace {

// The code points of `bytes` when all of it is valid UTF-8 (no overlong
// forms, no surrogates), else nothing.
std::optional<GlobText> utf8_text(std::string_view bytes) {
    GlobText text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += lead;
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > bytes.size()) return std::nullopt;
        char32_t c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        text += c;
        i += length;
    }
    return text;
}

// Shift_JIS through the code page's converter, a byte it cannot take
// standing for itself.
GlobText sjis_text(std::string_view bytes) {
    std::string utf8;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const cp932::Decoded decoded = cp932::decode(rest, utf8);
        rest.remove_prefix(decoded.taken);
        if (decoded.stop == cp932::Stop::NONE) break;
        // A marker no UTF-8 has, turned into the raw byte below.
        utf8 += '\xFF';
        utf8 += rest.front();
        rest.remove_prefix(1);
    }
    GlobText text;
    for (std::size_t i = 0; i < utf8.size();) {
        if (utf8[i] == '\xFF') {
            text += kRawByte + static_cast<unsigned char>(utf8[i + 1]);
            i += 2;
            continue;
        }
        std::size_t length = 1;
        while (i + length < utf8.size() && (utf8[i + length] & 0xC0) == 0x80) ++length;
        const std::optional<GlobText> one = utf8_text(std::string_view(utf8).substr(i, length));
        text += one ? *one : GlobText(1, kRawByte + static_cast<unsigned char>(utf8[i]));
        i += length;
    }
    return text;
}

char32_t lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

struct CharacterClass {
    std::string_view name;
    int (*test)(int);
    int (*wide_test)(std::wint_t);
};

constexpr CharacterClass kClasses[] = {
    {"alnum", std::isalnum, std::iswalnum}, {"alpha", std::isalpha, std::iswalpha},
    {"blank", std::isblank, std::iswblank}, {"cntrl", std::iscntrl, std::iswcntrl},
    {"digit", std::isdigit, std::iswdigit}, {"graph", std::isgraph, std::iswgraph},
    {"lower", std::islower, std::iswlower}, {"print", std::isprint, std::iswprint},
    {"punct", std::ispunct, std::iswpunct}, {"space", std::isspace, std::iswspace},
    {"upper", std::isupper, std::iswupper}, {"xdigit", std::isxdigit, std::iswxdigit},
};

bool in_class(const CharacterClass& one, char32_t c) {
    if (c < 0x80) return one.test(static_cast<int>(c)) != 0;
    // A character the locale classifies; a raw byte is in no class.
    constexpr char32_t kWidest = sizeof(wchar_t) == 2 ? 0xFFFF : 0x10FFFF;
    return c <= kWidest && one.wide_test(static_cast<std::wint_t>(c)) != 0;
}

// Where the `:]` of a class name that starts with the `[:` at `pattern[at]`
// is, or 0 when what follows is no class name (letters a to y, as the C
// library reads them).
std::size_t class_name_end(const GlobText& pattern, std::size_t at) {
    if (at + 1 >= pattern.size() || pattern[at] != '[' || pattern[at + 1] != ':') return 0;
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
        if (pattern[i] == ':' && i + 1 < pattern.size() && pattern[i + 1] == ']') return i;
        if (pattern[i] < 'a' || pattern[i] >= 'z') return 0;
    }
    return 0;
}

const CharacterClass* class_named(const GlobText& pattern, std::size_t from, std::size_t to) {
    for (const CharacterClass& one : kClasses) {
        if (one.name.size() != to - from) continue;
        bool same = true;
        for (std::size_t k = 0; k < one.name.size(); ++k)
            same = same && pattern[from + k] == static_cast<char32_t>(one.name[k]);
        if (same) return &one;
    }
    return nullptr;
}

enum class Bracket {
    TAKEN,      // the character is one of the set
    NOT_TAKEN,  // it is not
    UNCLOSED,   // no `]` ends it: the `[` is an ordinary character
    BROKEN,     // an unknown class, or a collating symbol of more than one
                // character: the pattern matches nothing
};

// Reads the bracket expression that starts at the `[` at `pattern[at]` for
// the character `c`; `at` then points past its `]`. Inside it, `[:name:]` is
// a class, and `[.x.]` and `[=x=]` are the character x.
Bracket match_bracket(const GlobText& pattern, std::size_t& at, char32_t c, bool case_blind) {
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool taken = false;
    // One member: a character, or the character of `[.x.]` and `[=x=]`.
    const auto member = [&](char32_t& one) -> std::optional<Bracket> {
        if (i + 1 < pattern.size() && pattern[i] == '[' &&
            (pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char32_t kind = pattern[i + 1];
            std::size_t end = i + 2;
            while (end + 1 < pattern.size() && !(pattern[end] == kind && pattern[end + 1] == ']'))
                ++end;
            if (end + 1 >= pattern.size() || end != i + 3) return Bracket::BROKEN;
            one = pattern[i + 2];
            i = end + 2;
            return std::nullopt;
        }
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        one = pattern[i++];
        return std::nullopt;
    };
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) return Bracket::UNCLOSED;
        if (pattern[i] == ']' && !first) break;
        // `[:` begins a class only when lower-case letters and `:]` follow;
        // else the `[` is a member like any other.
        if (const std::size_t name_end = class_name_end(pattern, i); name_end != 0) {
            const CharacterClass* const named = class_named(pattern, i + 2, name_end);
            if (named == nullptr) return Bracket::BROKEN;
            taken = taken || in_class(*named, c);
            i = name_end + 2;
            continue;
        }
        char32_t low = 0;
        if (const std::optional<Bracket> odd = member(low)) return *odd;
        char32_t high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (const std::optional<Bracket> odd = member(high)) return *odd;
        }
        const auto within = [&](char32_t x) { return low <= x && x <= high; };
        taken = taken || within(c);
        if (case_blind && c < 0x80 && std::isalpha(static_cast<int>(c)))
            taken = taken || within(lower(c)) ||
                    within(static_cast<char32_t>(std::toupper(static_cast<int>(c))));
    }
    at = i + 1;
    return taken != negated ? Bracket::TAKEN : Bracket::NOT_TAKEN;
}

}  // namespace

GlobText glob_text(std::string_view bytes) {
    if (std::optional<GlobText> text = utf8_text(bytes)) return std::move(*text);
    return sjis_text(bytes);
}

bool glob_matches(const GlobText& pattern, const GlobText& text, bool ascii_case_blind) {
    const auto same = [&](char32_t a, char32_t b) {
        return a == b || (ascii_case_blind && lower(a) == lower(b));
    };
    // The last `*` met and the character of the text it was tried against: a
    // mismatch later goes back there and lets the star take one more.
    std::optional<std::size_t> star_pattern;
    std::size_t star_text = 0;
    std::size_t p = 0;
    std::size_t t = 0;
    while (t < text.size()) {
        const char32_t c = text[t];
        if (p < pattern.size()) {
            const char32_t here = pattern[p];
            if (here == '*') {
                star_pattern = ++p;
                star_text = t;
                continue;
            }
            if (here == '?') {
                ++p;
                ++t;
                continue;
            }
            if (here == '[') {
                std::size_t next = p;
                const Bracket bracket = match_bracket(pattern, next, c, ascii_case_blind);
                if (bracket == Bracket::BROKEN) return false;
                if (bracket == Bracket::TAKEN) {
                    p = next;
                    ++t;
                    continue;
                }
                if (bracket == Bracket::UNCLOSED && c == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                // A pattern that ends in a lone `\` is broken: it matches nothing.
                if (here == '\\' && p + 1 == pattern.size()) return false;
                const std::size_t literal = here == '\\' ? p + 1 : p;
                if (same(pattern[literal], c)) {
                    p = literal + 1;
                    ++t;
                    continue;
                }
            }
        }
        if (!star_pattern) return false;
        p = *star_pattern;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    return glob_matches(glob_text(pattern), glob_text(text));
}

std::string glob_problem(std::string_view written) {
    const GlobText pattern = glob_text(written);
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '\\') {
            if (p + 1 == pattern.size()) return "it ends in a '\\' that escapes nothing";
            ++p;
            continue;
        }
        if (pattern[p] != '[') continue;
        // Any character tells whether the set is closed and its classes known.
        std::size_t end = p;
        const Bracket bracket = match_bracket(pattern, end, U'a', false);
        if (bracket == Bracket::UNCLOSED) return "a '[' is never closed by a ']'";
        if (bracket == Bracket::BROKEN)
            return "a '[...]' holds a class or a collating symbol that is unknown";
        p = end - 1;
    }
    return "";
}

}  // namespace bookconv::cli
