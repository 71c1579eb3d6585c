// The line of a byte of the book, the same on every platform.
#include <algorithm>

#include "driver/system/book_file.hpp"

namespace bookconv {

std::uint64_t line_at(const BookFile& book, std::uint64_t offset) {
    constexpr std::size_t kChunk = 64 * 1024;
    char buffer[kChunk];
    std::uint64_t line_feeds = 0;
    try {
        for (std::uint64_t at = 0; at < offset;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, offset - at));
            const std::size_t got = read_at(book.fd, buffer, want, at);
            if (got == 0) return 0;  // not known
            line_feeds += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
            at += got;
        }
    } catch (const ConversionError&) {
        return 0;  // not known
    }
    return line_feeds + 1;
}

}  // namespace bookconv
