/*
 * Hashes a name to a slot and walks on, wrapping round, until it meets the name or an empty slot;
 * adding and looking up share that search, which needs at least one empty slot to end.
 */
#include "cli/assets/name_set.hpp"

#include <functional>

namespace bookconv::cli {

std::size_t NameSet::slot_of(std::string_view name, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.length == kEmpty || (slot.hash == hash && name_in(slot) == name)) return at;
    }
}

void NameSet::grow() {
    std::vector<Slot> old = std::move(slots_);
    // 1024 slots take 768 names; the 769th (769 * 4 > 3072) doubles them. The count stays a power
    // of two, as the masks need.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.length == kEmpty) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].length != kEmpty) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void NameSet::insert(std::string_view name) {
    // Three quarters full at most, so that a search ends soon at an empty slot.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    Slot& slot = slots_[slot_of(name, hash)];
    if (slot.length != kEmpty) return;
    // The offset is where bytes_ ends now, so it is taken before the append.
    slot = {hash, bytes_.size(), static_cast<std::uint32_t>(name.size())};
    bytes_.append(name);
    ++size_;
}

bool NameSet::contains(std::string_view name) const {
    if (slots_.empty()) return false;
    return slots_[slot_of(name, std::hash<std::string_view>{}(name))].length != kEmpty;
}

}  // namespace bookconv::cli
