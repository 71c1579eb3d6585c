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

struct FoldedTitle {
    std::array<char, kLongestTitle> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// Titles are recognised in any letter case, so they are compared in their
// lower-case fold, made once at compile time.
constexpr auto kFoldedTitles = [] {
    std::array<FoldedTitle, std::size(kTracks)> folded{};
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        const std::string_view title = kTracks[i].title;
        std::copy(title.begin(), title.end(), folded[i].bytes.begin());
        folded[i].size = title.size();
        fold_lower(folded[i].bytes.data(), folded[i].size);
    }
    return folded;
}();

}  // namespace

bool map_track_title(ValueString& value) {
    const auto copy = lower_copy<ValueString::capacity>(value.view());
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
