#include "tags/vocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_string.hpp"

namespace bookconv {
namespace {

constexpr std::size_t kLongestName = [] {
    std::size_t longest = 0;
    for (const TagName& entry : kVocabulary) longest = std::max(longest, entry.name.size());
    return longest;
}();

const TagName* find_name(std::string_view folded) {
    for (const TagName& entry : kVocabulary) {
        if (entry.name == folded) return &entry;
    }
    return nullptr;
}

}  // namespace

TagKind classify_tag(std::string_view name) {
    const bool closing = !name.empty() && name.front() == '/';
    if (closing) name.remove_prefix(1);
    if (name.empty() || name.size() > kLongestName) return kinds::UNKNOWN;

    std::array<char, kLongestName> folded;
    std::memcpy(folded.data(), name.data(), name.size());
    fold_upper(folded.data(), name.size());

    const TagName* entry = find_name({folded.data(), name.size()});
    if (entry == nullptr) return kinds::UNKNOWN;
    if (!closing) return entry->kind;
    return entry->has_closing_form ? -entry->kind : kinds::UNKNOWN;
}

Handling handling_of(TagKind kind) {
    static constexpr auto kByKind = [] {
        std::array<Handling, kVocabulary[std::size(kVocabulary) - 1].kind + 1> by_kind{};
        for (const TagName& entry : kVocabulary) by_kind[entry.kind] = entry.handling;
        return by_kind;
    }();
    return kind > 0 ? kByKind[kind] : Handling::INLINE;
}

}  // namespace bookconv
