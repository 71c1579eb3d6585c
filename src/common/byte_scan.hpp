// Finding the next of a few given bytes, 16 bytes at a time where the
// processor allows it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bookconv {

// Bit i is set when a[i] == b[i], for the 16 bytes at each.
inline unsigned equal_bytes_16(const char* a, const char* b) {
#if defined(__SSE2__)
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (a[i] == b[i]) mask |= 1u << i;
    }
    return mask;
#endif
}

template <char... Bytes>
struct ByteSet {
    static constexpr bool contains(char byte) { return kMember[static_cast<unsigned char>(byte)]; }

    // Bit i is set when p[i] is in the set, for the 16 bytes at p.
    static unsigned in_16(const char* p) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
        unsigned mask = 0;
        for (unsigned i = 0; i < 16; ++i) {
            if (contains(p[i])) mask |= 1u << i;
        }
        return mask;
#endif
    }

    // The number of bytes from `from` on before the first byte of the set, or
    // to the end.
    static std::size_t span_outside(std::string_view bytes, std::size_t from) {
        std::size_t i = from;
        for (; bytes.size() - i >= 16; i += 16) {
#if defined(__SSE2__)
            if constexpr (kSmallBytesOnly) {
                // A large set of small bytes (the stops of a name, say) is
                // looked for among the bytes below kBound, one compare for
                // all of them; the bytes of names and values are mostly above.
                for (unsigned mask = below_bound_16(bytes.data() + i); mask != 0;
                     mask &= mask - 1) {
                    const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
                    if (contains(bytes[at])) return at - from;
                }
                continue;
            }
#endif
            if (const unsigned mask = in_16(bytes.data() + i)) {
                return i + static_cast<std::size_t>(__builtin_ctz(mask)) - from;
            }
        }
        while (i < bytes.size() && !contains(bytes[i])) ++i;
        return i - from;
    }

  private:
    static constexpr unsigned char kLargest = [] {
        unsigned char largest = 0;
        ((largest = static_cast<unsigned char>(Bytes) > largest ? static_cast<unsigned char>(Bytes)
                                                                : largest),
         ...);
        return largest;
    }();
    static constexpr unsigned char kBound = kLargest + 1;
    static constexpr bool kSmallBytesOnly = sizeof...(Bytes) > 6 && kLargest < 0x40;
    static constexpr auto kMember = [] {
        std::array<bool, 256> member{};
        ((member[static_cast<unsigned char>(Bytes)] = true), ...);
        return member;
    }();

#if defined(__SSE2__)
    // Bit i is set when p[i] is below kBound.
    static unsigned below_bound_16(const char* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i largest = _mm_set1_epi8(static_cast<char>(kLargest));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, largest), bytes)));
    }
#endif
};

}  // namespace bookconv
