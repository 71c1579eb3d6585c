#include "testing/corpus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/book_properties.hpp"
#include "testing/generated_book.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

TEST(Corpus, EveryBookKeepsEveryProperty) {
    std::size_t books = 0;
    for (const fs::path& path : corpus_books(BOOKCONV_CORPUS_DIRS)) {
        std::ifstream file(path, std::ios::binary);
        const std::string book{std::istreambuf_iterator<char>(file), {}};
        const char* violated = violated_book_property(book);
        EXPECT_EQ(violated, nullptr) << path << ": " << violated;
        ++books;
    }
    EXPECT_GT(books, 0u) << "no corpus found in " << BOOKCONV_CORPUS_DIRS;
}

// Books made to reach the corners of the fast path, the memo and the block
// scans (testing/generated_book.hpp), the same ones in every run.
TEST(GeneratedBooks, EveryBookKeepsEveryProperty) {
    constexpr std::uint64_t kBooks = 400;
    for (std::uint64_t seed = 1; seed <= kBooks; ++seed) {
        const std::string book = generated_book(seed);
        const char* violated = violated_book_property(book);
        EXPECT_EQ(violated, nullptr)
            << "generated_book(" << seed << "), " << book.size() << " bytes: " << violated;
    }
}

}  // namespace
}  // namespace bookconv::testing
