// Fuzzing of a book converted in pieces on several threads: the input's first
// bytes choose the threads and the size of the pieces, the rest is the book,
// as bytes or as the choices that make one (testing/piece_properties.hpp).
// The conversion in pieces must be the one in one go: the same output and
// trace, the same failure at the same offset, the same look of the encoding.
// Cuts of a few bytes put markup over several lines, comments and blocks
// across cuts, and end pieces in every state of the scanner.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/piece_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bookconv::testing;
    const PiecesInput input =
        pieces_input(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string difference = pieces_difference(input.book, input.settings, input.echo);
    if (!difference.empty()) {
        std::fprintf(stderr, "property violated: in pieces of %zu bytes on %u threads, %s\n",
                     input.settings.piece_bytes, input.settings.threads, difference.c_str());
        std::abort();
    }
    return 0;
}
