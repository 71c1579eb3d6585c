// generated_books FOLDER COUNT: writes COUNT books made to reach the corners
// of the scanner, FOLDER/generated-N.txt, and as many books the way a
// scenario writer makes them (the benchmarks' realistic mix, 300 KB each,
// whose traces are long enough to spill), FOLDER/realistic-N.txt: the same
// bytes for the same N on every platform.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/book_generator.hpp"
#include "testing/generated_book.hpp"

namespace {

bool write_book(const std::string& path, const std::string& book) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr && std::fwrite(book.data(), 1, book.size(), file) == book.size() &&
        std::fclose(file) == 0)
        return true;
    std::perror(path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: generated_books FOLDER COUNT\n");
        return 2;
    }
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long n = 0; n < count; ++n) {
        const std::string folder = argv[1];
        const std::string name = std::to_string(n) + ".txt";
        if (!write_book(folder + "/generated-" + name,
                        bookconv::testing::generated_book(n + 1, 3000 + 1000 * n)) ||
            !write_book(folder + "/realistic-" + name,
                        bookconv::testing::generate_book(300000, bookconv::testing::BookMix::REALISTIC,
                                                       static_cast<std::uint32_t>(n + 1))))
            return 2;
    }
    return 0;
}
