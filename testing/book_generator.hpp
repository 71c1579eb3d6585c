// Writes realistic Shift_JIS books of any size, for the benchmarks and the
// comparison of the two platforms: narration and dialogue in Japanese, a tag
// every 50 to 100 bytes in the mix of a real scenario, CR LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bookconv::testing {

enum class BookMix {
    REALISTIC,  // text with a tag every 50-100 bytes, comments and blocks now and then
    PURE_TEXT,  // the same text, no markup at all
    TAG_DENSE,  // tags back to back with only a few bytes of text between them
};

// At least `bytes` bytes (the last line is completed), the same for the same seed.
std::string generate_book(std::size_t bytes, BookMix mix, std::uint32_t seed = 1);

}  // namespace bookconv::testing
