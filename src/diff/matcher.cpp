/*
 * Finds where two differing sides line up again. Both searches rank a pair by the sum of its two
 * offsets and confirm it with same(). The caller tries nearest_match on a short window first, and
 * indexed_match on a larger one when that finds nothing.
 */
#include "diff/matcher.hpp"

#include <unordered_map>

namespace bookconv::diff {

std::optional<Match> nearest_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines, std::size_t near) {
    for (std::size_t apart = 1; apart <= near; ++apart) {
        // The skew has the parity of apart, so both halves are whole: apart 3 with skew 1 tries
        // r=2, a=1, then r=1, a=2.
        for (std::size_t skew = apart % 2; skew <= apart; skew += 2) {
            const std::size_t removed[] = {(apart + skew) / 2, (apart - skew) / 2};
            for (const std::size_t r : removed) {
                const std::size_t a = apart - r;
                if (r < book_lines && a < converted_lines && same(book[r], converted[a]))
                    return Match{r, a};
                if (skew == 0) break;
            }
        }
    }
    return std::nullopt;
}

std::optional<Match> indexed_match(const Side& book, std::size_t book_lines, const Side& converted,
                                   std::size_t converted_lines) {
    std::unordered_map<std::size_t, std::size_t> first;  // line hash → first place
    first.reserve(converted_lines);
    // For a repeated hash emplace keeps the earliest place.
    for (std::size_t a = 0; a < converted_lines; ++a) first.emplace(converted[a].hash, a);
    std::optional<Match> best;
    std::size_t best_apart = book_lines + converted_lines;
    // As a is at least 0, no r from best_apart on can do better.
    for (std::size_t r = 0; r < book_lines && r < best_apart; ++r) {
        const auto found = first.find(book[r].hash);
        if (found == first.end()) continue;
        // A line whose hash only collides with another's is passed over: a
        // match missed, never a wrong one.
        const std::size_t a = found->second;
        if (r + a < best_apart && same(book[r], converted[a])) {
            best = Match{r, a};
            best_apart = r + a;
        }
    }
    return best;
}

}  // namespace bookconv::diff
