#include "tags/vocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "common/byte_string.hpp"

namespace bookconv {
namespace {

constexpr bool rows_in_kind_order = [] {
    TagKind last = kinds::UNKNOWN;
    for (const TagName& entry : kVocabulary) {
        if (entry.kind != last && entry.kind != last + 1) return false;
        last = entry.kind;
    }
    return last == kinds::LAST;
}();
static_assert(rows_in_kind_order, "every kind has its names, in the order of the kind numbers");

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
static_assert(kLongestName <= 15, "the last byte of a key holds the length");

// The bytes of the name, and its length in the last byte: a NUL inside a
// name must not make it equal to a shorter one.
constexpr NameKey key_of(std::string_view name) {
    NameKey key;
    if (std::is_constant_evaluated()) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(name[i]));
            (i < 8 ? key.low : key.high) |= byte << (8 * (i % 8));
        }
    } else {
        const std::size_t low = std::min<std::size_t>(name.size(), 8);
        key.low = detail::load_word(name.data(), low);
        key.high = detail::load_word(name.data() + low, name.size() - low);
    }
    key.high |= static_cast<std::uint64_t>(name.size()) << 56;
    return key;
}

// Names are found with a perfect hash made at compile time: every name of the
// vocabulary has a slot of its own, so a lookup is one probe and one compare.
constexpr std::size_t kSlotBits = 10;

constexpr std::size_t slot_of(const NameKey& key, std::uint64_t multiplier) {
    const std::uint64_t mixed = (key.low ^ (key.high * 0x9E3779B97F4A7C15ull)) * multiplier;
    return static_cast<std::size_t>(mixed >> (64 - kSlotBits));
}

struct NameTable {
    std::uint64_t multiplier = 0;
    std::array<std::uint8_t, std::size_t{1} << kSlotBits> slots{};  // index + 1, 0 for none
    std::array<NameKey, std::size(kVocabulary)> keys{};
};

constexpr NameTable kNameTable = [] {
    NameTable table;
    for (std::size_t i = 0; i < std::size(kVocabulary); ++i)
        table.keys[i] = key_of(kVocabulary[i].name);
    for (std::uint64_t multiplier = 0x2545F4914F6CDD1Dull;; multiplier += 2) {
        table.slots.fill(0);
        bool distinct = true;
        for (std::size_t i = 0; i < std::size(kVocabulary) && distinct; ++i) {
            std::uint8_t& slot = table.slots[slot_of(table.keys[i], multiplier)];
            distinct = slot == 0;
            slot = static_cast<std::uint8_t>(i + 1);
        }
        if (distinct) {
            table.multiplier = multiplier;
            return table;
        }
    }
}();

const TagName* find_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) return nullptr;
    NameKey key = key_of(name);  // the length (at most 15) is no letter
    // Vocabulary names are ASCII: a name with any byte of a double-byte
    // character is none of them, and for the rest folding to upper case is
    // folding the ASCII letters.
    if (((key.low | key.high) & kHighBitOfEveryByte) != 0) return nullptr;
    key.low = detail::fold_ascii_word<'a', 'z'>(key.low);
    key.high = detail::fold_ascii_word<'a', 'z'>(key.high);
    const std::uint8_t slot = kNameTable.slots[slot_of(key, kNameTable.multiplier)];
    if (slot == 0 || kNameTable.keys[slot - 1] != key) return nullptr;
    return &kVocabulary[slot - 1];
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
        std::array<Handling, kinds::LAST + 1> by_kind{};
        for (const TagName& entry : kVocabulary) by_kind[entry.kind] = entry.handling;
        return by_kind;
    }();
    return kind > 0 ? kByKind[kind] : Handling::INLINE;
}

}  // namespace bookconv
