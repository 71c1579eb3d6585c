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

}  // namespace bookconv
