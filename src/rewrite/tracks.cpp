#include "rewrite/tracks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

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

// Track file names are "NN.cda": the two digits find the track at once.
constexpr std::string_view kTrackSuffix = ".cda";
constexpr std::size_t kTrackNameBytes = 2 + kTrackSuffix.size();

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number of a track file name in lower case, or -1 for another value.
constexpr int track_number(std::string_view name) {
    if (name.size() != kTrackNameBytes || !is_digit(name[0]) || !is_digit(name[1]) ||
        name.substr(2) != kTrackSuffix)
        return -1;
    return (name[0] - '0') * 10 + (name[1] - '0');
}

// Track numbers to the row of kTracks plus one, 0 for none.
constexpr auto kTrackByNumber = [] {
    std::array<std::uint8_t, 100> by_number{};
    for (std::size_t i = 0; i < std::size(kTracks); ++i)
        by_number[static_cast<std::size_t>(track_number(kTracks[i].name))] =
            static_cast<std::uint8_t>(i + 1);
    return by_number;
}();

constexpr bool names_are_distinct_track_files = [] {
    std::array<bool, 100> seen{};
    for (const Track& track : kTracks) {
        const int number = track_number(track.name);
        if (number < 0 || seen[static_cast<std::size_t>(number)]) return false;
        seen[static_cast<std::size_t>(number)] = true;
    }
    return true;
}();
static_assert(names_are_distinct_track_files, "every track name is a distinct \"NN.cda\"");

}  // namespace

TrackMatch find_track(std::string_view value) {
    if (value.size() == kTrackNameBytes) {
        const auto name = folded_copy<kTrackNameBytes>(value, LetterCase::LOWER);
        const int number = track_number(name.view());
        if (number >= 0 && kTrackByNumber[static_cast<std::size_t>(number)] != 0)
            return {&kTracks[kTrackByNumber[static_cast<std::size_t>(number)] - 1], true};
    }
    if (value.size() > kLongestTitle) return {};
    const auto folded = folded_copy<kLongestTitle>(value, LetterCase::LOWER);
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        if (kFoldedTitles[i].view() == folded.view()) return {&kTracks[i], false};
    }
    return {};
}

}  // namespace bookconv
