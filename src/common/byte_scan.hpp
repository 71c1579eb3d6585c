// Finding the next of a few given bytes, 16 bytes at a time where the
// processor allows it.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bookconv {

template <char... Stops>
constexpr bool is_one_of(char byte) {
    return ((byte == Stops) || ...);
}

// Bit i is set when p[i] is one of Stops, for the 16 bytes at p.
template <char... Stops>
inline unsigned stops_in_16(const char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (is_one_of<Stops...>(p[i])) mask |= 1u << i;
    }
    return mask;
#endif
}

// The number of bytes from `from` on before the first of Stops, or to the end.
template <char... Stops>
inline std::size_t span_until(std::string_view bytes, std::size_t from) {
    std::size_t i = from;
    for (; bytes.size() - i >= 16; i += 16) {
        if (const unsigned mask = stops_in_16<Stops...>(bytes.data() + i)) {
            return i + static_cast<std::size_t>(__builtin_ctz(mask)) - from;
        }
    }
    while (i < bytes.size() && !is_one_of<Stops...>(bytes[i])) ++i;
    return i - from;
}

}  // namespace bookconv
