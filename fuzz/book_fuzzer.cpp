// Coverage-guided fuzzing of the conversion core: besides crashes and undefined
// behaviour, every input is checked for the properties a user relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "testing/book_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view book(reinterpret_cast<const char*>(data), size);
    if (const char* property = bookconv::testing::violated_book_property(book)) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
    return 0;
}
