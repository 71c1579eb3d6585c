#include "common/byte_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bookconv {
namespace {

// The first byte of the set at `from` or after it, the slow way.
template <typename Set>
std::size_t model_span(const std::string& bytes, std::size_t from) {
    std::size_t i = from;
    while (i < bytes.size() && !Set::contains(bytes[i])) ++i;
    return i - from;
}

// Every byte value, at every place of a buffer longer than three blocks,
// behind bytes that are and are not below the set's largest member: a few
// compares for a small set, the walk over small bytes for a large one.
template <typename Set>
void expect_spans_like_the_model() {
    const std::string filler = "Az09_.,\x01\x1f$;\x83\x5c";
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 50; ++at) {
            std::string bytes(50, 'x');
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = filler[i % filler.size()];
            bytes[at] = static_cast<char>(byte);
            for (const std::size_t from : {std::size_t{0}, at, at / 2, std::size_t{17}}) {
                if (from > bytes.size()) continue;
                ASSERT_EQ(Set::span_outside(bytes, from), model_span<Set>(bytes, from))
                    << "byte " << byte << " at " << at << " from " << from;
            }
        }
    }
}

TEST(ByteSet, SpansEndAtTheFirstMemberWhereverItStands) {
    expect_spans_like_the_model<ByteSet<'"', '=', '\r'>>();
    // Eleven bytes, all below 0x40: the stops of a name.
    expect_spans_like_the_model<
        ByteSet<'>', '"', '=', ' ', '\n', '!', '#', '<', '\0', '\r', 0x1A>>();
    // Seven, with a byte above 0x40.
    expect_spans_like_the_model<ByteSet<'\\', '/', '.', '\0', '"', '=', 'Q'>>();
}

}  // namespace
}  // namespace bookconv
