/*
 * Streams one range of the book and finds the cut where a piece begins. RangeSource::read hands
 * out bytes until a line feed at or past stop_from_, the book's end or the give-up point, and from
 * then on returns 0 until aimed again.
 */
#include "driver/book_ranges.hpp"

#include <algorithm>
#include <cstring>

namespace bookconv::pieces {

std::size_t RangeSource::read(char* buffer, std::size_t capacity) {
    if (done_) return 0;
    if (at_ >= give_up_from_) {
        done_ = cut_short_ = true;
        return 0;
    }
    std::size_t got = book_.read_at(buffer, capacity, at_);
    if (got == 0) {
        done_ = at_book_end_ = true;
        return 0;
    }
    if (stop_from_ != kNoStop && at_ + got > stop_from_) {
        // Line feeds before stop_from_ are passed over: with at_ 0, stop_from_ 99 and a line feed
        // at 120, got becomes 121, which is also end().
        const std::size_t from = at_ >= stop_from_ ? 0 : static_cast<std::size_t>(stop_from_ - at_);
        if (const void* line_feed = std::memchr(buffer + from, '\n', got - from)) {
            got = static_cast<std::size_t>(static_cast<const char*>(line_feed) - buffer) + 1;
            done_ = true;
        }
    }
    at_ += got;
    sniff_.see(buffer, got);
    return got;
}

std::optional<std::uint64_t> cut_in(PositionalSource& book, std::uint64_t from,
                                    std::uint64_t stop) {
    char window[4096];
    while (from < stop) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, stop - from));
        const std::size_t got = book.read_at(window, want, from);
        if (got == 0) return std::nullopt;
        if (const void* line_feed = std::memchr(window, '\n', got))
            return from + static_cast<std::uint64_t>(static_cast<const char*>(line_feed) - window) +
                   1;
        // A short read only moves the search on.
        from += got;
    }
    return std::nullopt;
}

}  // namespace bookconv::pieces
