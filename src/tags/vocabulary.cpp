#include "tags/vocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace bookconv {
namespace {

// A name of up to 16 bytes packed into two words, for comparing whole names
// at once.
struct NameKey {
    std::uint64_t low = 0, high = 0;
    bool operator==(const NameKey&) const = default;
};

constexpr std::size_t kLongestName = [] {
    std::size_t longest = 0;
    for (const TagName& entry : kVocabulary) longest = std::max(longest, entry.name.size());
    return longest;
}();
static_assert(kLongestName <= 16);

constexpr NameKey key_of(std::string_view upper) {
    NameKey key;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(upper[i]));
        (i < 8 ? key.low : key.high) |= byte << (8 * (i % 8));
    }
    return key;
}

// The vocabulary grouped by name length: at most a dozen names share one.
struct Bucket {
    std::array<NameKey, 12> keys{};
    std::array<const TagName*, 12> entries{};
    std::size_t size = 0;
};

constexpr auto kByLength = [] {
    std::array<Bucket, kLongestName + 1> buckets{};
    for (const TagName& entry : kVocabulary) {
        Bucket& bucket = buckets[entry.name.size()];
        bucket.keys[bucket.size] = key_of(entry.name);
        bucket.entries[bucket.size++] = &entry;
    }
    return buckets;
}();

const TagName* find_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) return nullptr;
    // Vocabulary names are ASCII letters: a name with any byte of a
    // double-byte character is none of them, and for the rest folding to
    // upper case is clearing the 0x20 bit of the lower-case letters.
    std::array<char, kLongestName> folded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80) return nullptr;
        folded[i] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte);
    }
    const NameKey key = key_of({folded.data(), name.size()});
    const Bucket& bucket = kByLength[name.size()];
    for (std::size_t i = 0; i < bucket.size; ++i) {
        if (bucket.keys[i] == key) return bucket.entries[i];
    }
    return nullptr;
}

}  // namespace

TagKind classify_tag(std::string_view name) {
    const bool closing = !name.empty() && name.front() == '/';
    if (closing) name.remove_prefix(1);
    const TagName* entry = find_name(name);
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
