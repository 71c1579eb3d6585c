// Finding the next of a few given bytes, 16 bytes at a time where the
// processor allows it.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bookconv {

template <char... Bytes>
struct ByteSet {
    static constexpr bool contains(char byte) { return ((byte == Bytes) || ...); }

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
            if (const unsigned mask = in_16(bytes.data() + i)) {
                return i + static_cast<std::size_t>(__builtin_ctz(mask)) - from;
            }
        }
        while (i < bytes.size() && !contains(bytes[i])) ++i;
        return i - from;
    }
};

}  // namespace bookconv
