// generate_book BYTES FILE [realistic|text|dense] [SEED]: writes a benchmark book.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/book_generator.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: generate_book BYTES FILE [realistic|text|dense] [SEED]\n");
        return 2;
    }
    // Text that does not start with a number reads as 0.
    const std::size_t bytes = std::strtoull(argv[1], nullptr, 10);
    using bookconv::testing::BookMix;
    BookMix mix = BookMix::REALISTIC;
    // Any other word, `realistic` or a misspelt one, leaves the mix at REALISTIC.
    if (argc > 3 && std::strcmp(argv[3], "text") == 0) mix = BookMix::PURE_TEXT;
    if (argc > 3 && std::strcmp(argv[3], "dense") == 0) mix = BookMix::TAG_DENSE;
    // A larger number keeps its low 32 bits: 4294967297 gives seed 1.
    const auto seed = static_cast<std::uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1);

    const std::string book = bookconv::testing::generate_book(bytes, mix, seed);
    std::FILE* file = std::fopen(argv[2], "wb");
    // fclose belongs to the test: buffered bytes may be written only there, so a full disk can
    // show up that late.
    if (file == nullptr || std::fwrite(book.data(), 1, book.size(), file) != book.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    return 0;
}
