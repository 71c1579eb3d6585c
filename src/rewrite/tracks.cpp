#include "rewrite/tracks.hpp"

#include <algorithm>
#include <array>

#include "common/byte_string.hpp"

namespace bookconv {
namespace {

constexpr std::size_t kLongestTitle = [] {
    std::size_t longest = 0;
    for (const Track& track : kTracks) longest = std::max(longest, track.title.size());
    return longest;
}();

using FoldedTitle = FoldedCopy<kLongestTitle>;

// Titles are recognised in any letter case, so they are compared in their
// lower-case fold, made once at compile time.
constexpr auto kFoldedTitles = [] {
    std::array<FoldedTitle, std::size(kTracks)> folded{};
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        folded[i] = folded_copy<kLongestTitle>(kTracks[i].title, LetterCase::LOWER);
    }
    return folded;
}();

}  // namespace

bool map_track_title(ValueString& value) {
    const auto copy = folded_copy<ValueString::capacity>(value.view(), LetterCase::LOWER);
    const std::string_view folded = copy.view();

    for (const Track& track : kTracks) {
        if (track.name == folded) {
            value.assign(track.title);
            return true;
        }
    }
    return std::any_of(kFoldedTitles.begin(), kFoldedTitles.end(),
                       [folded](const FoldedTitle& title) { return title.view() == folded; });
}

}  // namespace bookconv
