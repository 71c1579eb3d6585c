// Byte strings in the book's own encoding, Shift_JIS. Nothing is decoded; the
// only thing these helpers know about Shift_JIS is where a double-byte character
// stands, so that its second byte is never mistaken for an ASCII letter or a
// path separator.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace bookconv {

// The high bit of each of eight bytes in a word: a word of bytes without it
// is plain ASCII, where no double-byte character can stand.
inline constexpr std::uint64_t kHighBitOfEveryByte = 0x8080808080808080ull;

constexpr bool is_lead_byte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool is_trail_byte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Length of the character that starts at bytes[i]: 2 for a lead byte followed by
// a trail byte, otherwise 1 (a lone lead byte counts as a byte of its own).
constexpr std::size_t char_length_at(std::string_view bytes, std::size_t i) {
    if (i + 1 < bytes.size() && is_lead_byte(static_cast<unsigned char>(bytes[i])) &&
        is_trail_byte(static_cast<unsigned char>(bytes[i + 1]))) {
        return 2;
    }
    return 1;
}

namespace detail {

// Up to eight bytes as one word, the first byte lowest, without reading
// beyond them: two overlapping loads, or single bytes below four.
inline std::uint64_t load_word(const char* bytes, std::size_t size) {
    if (size >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + size - 4, 4);
        return first | (std::uint64_t{last} << (8 * (size - 4)));
    }
    if (size == 0) return 0;
    const auto at = [bytes](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    };
    return at(0) | at(size / 2) | at(size - 1);
}

// The first `size` bytes of a word (at most eight) stored back the same way.
inline void store_word(char* bytes, std::size_t size, std::uint64_t word) {
    if (size >= 4) {
        const auto first = static_cast<std::uint32_t>(word);
        const auto last = static_cast<std::uint32_t>(word >> (8 * (size - 4)));
        std::memcpy(bytes, &first, 4);
        std::memcpy(bytes + size - 4, &last, 4);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(word >> (8 * i));
}

// Folds the ASCII letters From..To of eight bytes, all below 0x80, at once:
// a byte gets its high bit when it is at least From and not beyond To, and
// that bit, moved down, is the case bit 0x20.
template <char From, char To>
constexpr std::uint64_t fold_ascii_word(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t at_least_from = bytes + (0x80 - From) * kOnes;
    const std::uint64_t beyond_to = bytes + (0x80 - To - 1) * kOnes;
    return bytes ^ ((at_least_from & ~beyond_to & kHighBitOfEveryByte) >> 2);
}

// Returns whether every byte is ASCII.
template <char From, char To>
constexpr bool fold_letters(char* bytes, std::size_t size) {
    std::size_t i = 0;
    if (!std::is_constant_evaluated()) {
        // Most values are plain ASCII: fold them a word at a time, up to the
        // first word that holds a byte of a double-byte character.
        for (; size - i >= 8; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & kHighBitOfEveryByte) break;
            word = fold_ascii_word<From, To>(word);
            std::memcpy(bytes + i, &word, 8);
        }
        if (size - i < 8) {
            const std::uint64_t word = load_word(bytes + i, size - i);
            if ((word & kHighBitOfEveryByte) == 0) {
                store_word(bytes + i, size - i, fold_ascii_word<From, To>(word));
                return true;
            }
        }
    }
    const std::string_view view(bytes, size);
    bool ascii = true;
    while (i < size) {
        const std::size_t length = char_length_at(view, i);
        if (length == 1 && bytes[i] >= From && bytes[i] <= To) bytes[i] ^= 0x20;
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) ascii = false;
        i += length;
    }
    return ascii;
}

}  // namespace detail

// Case folding in place: only single-byte ASCII letters change. Double-byte
// characters are left whole, even when their second byte looks like a letter
// (テ is 83 65; folding the 65 would turn it into ウ). Returns whether every
// byte is ASCII, where no double-byte character can stand.
constexpr bool fold_upper(char* bytes, std::size_t size) {
    return detail::fold_letters<'a', 'z'>(bytes, size);
}
constexpr bool fold_lower(char* bytes, std::size_t size) {
    return detail::fold_letters<'A', 'Z'>(bytes, size);
}

enum class LetterCase { UPPER, LOWER };

constexpr void fold_to(LetterCase to, char* bytes, std::size_t size) {
    if (to == LetterCase::UPPER) {
        fold_upper(bytes, size);
    } else {
        fold_lower(bytes, size);
    }
}

// A folded copy of a byte string of at most N bytes, for comparing (and, for
// the rewriting rules, editing) without touching the original. Only the first
// `size` bytes are meaningful.
template <std::size_t N>
struct FoldedCopy {
    std::array<char, N> bytes;
    std::size_t size = 0;

    constexpr std::string_view view() const { return {bytes.data(), size}; }
    // Replaces the copy with `text`, of at most N bytes.
    constexpr void assign(std::string_view text) {
        std::copy_n(text.data(), text.size(), bytes.data());
        size = text.size();
    }
};

template <std::size_t N>
constexpr FoldedCopy<N> folded_copy(std::string_view text, LetterCase to) {
    FoldedCopy<N> copy;
    // A value made at compile time must be wholly defined; at run time the
    // bytes beyond `size` are never read and cost nothing to leave as they are.
    if (std::is_constant_evaluated()) copy.bytes.fill('\0');
    copy.assign(text);
    fold_to(to, copy.bytes.data(), copy.size);
    return copy;
}

// Whether every byte is below 0x80, so that no double-byte character can stand
// in the string.
inline bool is_ascii(std::string_view bytes) {
    std::uint64_t high_bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        high_bits |= word;
    }
    for (; i < bytes.size(); ++i) high_bits |= static_cast<unsigned char>(bytes[i]);
    return (high_bits & kHighBitOfEveryByte) == 0;
}

// Whether `bytes` folds to `upper`, a literal of ASCII capitals, digits and
// punctuation. The same as folding a copy with fold_upper and comparing: a
// double-byte character never equals ASCII, whatever its second byte.
constexpr bool equals_folded_upper(std::string_view bytes, std::string_view upper) {
    if (bytes.size() != upper.size()) return false;
    if (!std::is_constant_evaluated() && bytes.size() <= 8) {
        const std::uint64_t word = detail::load_word(bytes.data(), bytes.size());
        return (word & kHighBitOfEveryByte) == 0 &&
               detail::fold_ascii_word<'a', 'z'>(word) ==
                   detail::load_word(upper.data(), upper.size());
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if ((byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 0x20) : byte) != upper[i])
            return false;
    }
    return true;
}

}  // namespace bookconv
