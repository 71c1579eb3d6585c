// A set of byte strings kept in one block of memory, for the names of a data
// folder of a hundred thousand files: each name costs its bytes and a slot
// of an open-addressed table, not an allocation of its own, so that reading
// the folder is quick and its index small. Strings are only added, never
// removed; a set that is not changed may be read by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bookconv::cli {

class NameSet {
  public:
    void insert(std::string_view name);
    bool contains(std::string_view name) const;
    std::size_t size() const { return size_; }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0;
        std::uint32_t length = kEmpty;
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    // The slot that holds `name`, or the empty one where it would go.
    std::size_t slot_of(std::string_view name, std::uint64_t hash) const;
    std::string_view name_in(const Slot& slot) const {
        return {bytes_.data() + slot.offset, slot.length};
    }
    void grow();

    std::string bytes_;  // every name, one after another
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace bookconv::cli
