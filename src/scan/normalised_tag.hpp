// The fast path of the scanner: a tag that stands in the book in the
// normalised form is read straight from the reader's buffer, in one go.
//
// The normalised form is what emit_tag (tags/dispatch.hpp) writes:
//   `<` NAME `>`  or  `<` NAME ` ` A `="` v `"` ` ` B `="` w `"` ... `>`
// one space before each attribute, no line feed, no item beyond its limit.
// Contract: for such bytes, read_normalised_tag gives exactly the names and
// values the state table (scan/grammar.hpp) would collect; for anything else it
// declines and the table reads the tag. Its byte sets are derived from the
// table at compile time; the tests and the fuzz target compare both paths on
// every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/tag_record.hpp"

namespace bookconv {

struct NormalisedTag {
    std::size_t length;  // the bytes after '<', up to and with '>'
    TagView items;       // views into those bytes
};

// Reads a normalised tag at the start of `in` (the bytes after '<'). Returns
// false, with `tag` undefined, for anything else.
bool read_normalised_tag(std::string_view in, NormalisedTag& tag);

// The short tags that lately came out as they were read. A book repeats its
// formatting tags (<BR>, <NP>, <W TIME="300">) thousands of times, and the
// same bytes always come out the same way: when the bytes after '<' begin
// with one of these tags, up to its first '>', they can be copied through
// without reading the tag again.
class RecentTags {
  public:
    // The bytes of a remembered tag at the start of `in` (after '<', up to
    // and with '>'), or 0.
    std::size_t find(std::string_view in) const;
    // Remembers a tag that was written as read (`bytes` up to and with '>').
    void remember(std::string_view bytes);

  private:
    static constexpr std::size_t kMaxBytes = 32;  // longer tags are not remembered
    static constexpr std::size_t kSlotBits = 6;
    struct Entry {
        std::uint8_t size = 0;
        char bytes[kMaxBytes] = {};
    };
    // The tag's first '>' within kMaxBytes, plus one, or 0.
    static std::size_t size_up_to_close(std::string_view in);
    static std::size_t slot_of(std::uint64_t head, std::size_t size);

    Entry entries_[std::size_t{1} << kSlotBits];
};

}  // namespace bookconv
