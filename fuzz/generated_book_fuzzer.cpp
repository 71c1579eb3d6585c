// Structure-aware fuzzing: the fuzzer's input does not hold the book but the
// choices that make one (testing/generated_book.hpp), so that each mutation
// adds, drops or changes a tag, a block or a run of text instead of a byte,
// and every input is a book full of the markup the fast path, the memo and
// the block scans deal with. Every book is checked for the same properties
// as in the byte-level target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/book_properties.hpp"
#include "testing/generated_book.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bookconv::testing;
    InputChoices choices(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string book = generated_book(choices, 16 * 1024);
    if (const char* property = violated_book_property(book)) {
        // The book itself, for fuzz/regressions/ (the input only makes it).
        if (const char* path = std::getenv("BOOKCONV_FUZZ_BOOK")) {
            if (std::FILE* file = std::fopen(path, "wb")) {
                std::fwrite(book.data(), 1, book.size(), file);
                std::fclose(file);
            }
        }
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
    return 0;
}
