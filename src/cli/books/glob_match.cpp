#include "cli/books/glob_match.hpp"

#include <cctype>
#include <cstddef>
#include <optional>

namespace bookconv::cli {
namespace {

struct CharacterClass {
    std::string_view name;
    int (*test)(int);
};

constexpr CharacterClass kClasses[] = {
    {"alnum", std::isalnum}, {"alpha", std::isalpha}, {"blank", std::isblank},
    {"cntrl", std::iscntrl}, {"digit", std::isdigit}, {"graph", std::isgraph},
    {"lower", std::islower}, {"print", std::isprint}, {"punct", std::ispunct},
    {"space", std::isspace}, {"upper", std::isupper}, {"xdigit", std::isxdigit},
};

// Where the `:]` of a class name that starts with the `[:` at `pattern[at]`
// is, or 0 when what follows is no class name (letters a to y, as the C
// library reads them).
std::size_t class_name_end(std::string_view pattern, std::size_t at) {
    if (pattern.substr(at, 2) != "[:") return 0;
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
        if (pattern[i] == ':' && i + 1 < pattern.size() && pattern[i + 1] == ']') return i;
        if (pattern[i] < 'a' || pattern[i] >= 'z') return 0;
    }
    return 0;
}

// The first byte of a two-byte Shift_JIS character.
bool is_lead_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

enum class Bracket {
    TAKEN,      // the byte is one of the set
    NOT_TAKEN,  // it is not
    UNCLOSED,   // no `]` ends it: the `[` is an ordinary byte
    BROKEN,     // an unknown class, or a collating symbol of more than a byte:
                // the pattern matches nothing
};

// Reads the bracket expression that starts at the `[` at `pattern[at]` for the
// byte `c`; `at` then points past its `]`. Inside it, `[:name:]` is a class,
// and `[.x.]` and `[=x=]` are the byte x.
Bracket match_bracket(std::string_view pattern, std::size_t& at, unsigned char c) {
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool taken = false;
    // One member: a byte, or the byte of `[.x.]` and `[=x=]`.
    const auto member = [&](unsigned char& byte) -> std::optional<Bracket> {
        if (i + 1 < pattern.size() && pattern[i] == '[' &&
            (pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char kind = pattern[i + 1];
            const char close[] = {kind, ']', '\0'};
            const std::size_t end = pattern.find(close, i + 2);
            if (end != i + 3) return Bracket::BROKEN;
            byte = static_cast<unsigned char>(pattern[i + 2]);
            i = end + 2;
            return std::nullopt;
        }
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        byte = static_cast<unsigned char>(pattern[i++]);
        return std::nullopt;
    };
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) return Bracket::UNCLOSED;
        if (pattern[i] == ']' && !first) break;
        // `[:` begins a class only when lower-case letters and `:]` follow;
        // else the `[` is a member like any other.
        if (const std::size_t name_end = class_name_end(pattern, i); name_end != 0) {
            const std::string_view name = pattern.substr(i + 2, name_end - i - 2);
            bool known = false;
            for (const CharacterClass& one : kClasses) {
                if (one.name != name) continue;
                known = true;
                taken = taken || one.test(c) != 0;
            }
            if (!known) return Bracket::BROKEN;
            i = name_end + 2;
            continue;
        }
        unsigned char low = 0;
        if (const std::optional<Bracket> odd = member(low)) return *odd;
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (const std::optional<Bracket> odd = member(high)) return *odd;
        }
        taken = taken || (low <= c && c <= high);
    }
    at = i + 1;
    return taken != negated ? Bracket::TAKEN : Bracket::NOT_TAKEN;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // The last `*` met and the byte of the text it was tried against: a
    // mismatch later goes back there and lets the star take one byte more.
    std::optional<std::size_t> star_pattern;
    std::size_t star_text = 0;
    std::size_t p = 0;
    std::size_t t = 0;
    while (t < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[t]);
        if (p < pattern.size()) {
            const char here = pattern[p];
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
                const Bracket bracket = match_bracket(pattern, next, c);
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
            } else if (is_lead_byte(here) && p + 1 < pattern.size()) {
                // A Shift_JIS character is its two bytes, whatever the second
                // is: 0x5C there (表, ソ, 能) is no escape.
                if (pattern[p] == text[t] && t + 1 < text.size() && pattern[p + 1] == text[t + 1]) {
                    p += 2;
                    t += 2;
                    continue;
                }
            } else {
                // A pattern that ends in a lone `\` is broken: it matches nothing.
                if (here == '\\' && p + 1 == pattern.size()) return false;
                const std::size_t literal = here == '\\' ? p + 1 : p;
                if (static_cast<unsigned char>(pattern[literal]) == c) {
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

}  // namespace bookconv::cli
