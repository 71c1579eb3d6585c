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
#include <memory>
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

    // Longer tags are not remembered; find() looks at this many bytes, and
    // finds nothing in fewer.
    static constexpr std::size_t kMaxBytes = 32;

  private:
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

// The resource tags lately rewritten. A book names the same few hundred
// images, sounds and tracks again and again, and the rules make the same
// bytes of a resource tag into the same bytes of the book and the same trace
// line every time: so the tag is remembered with what it became, and the same
// bytes again are written as that without reading the tag or running the
// rules. A tag is found by its bytes up to its first '>', all of which go into
// the slot's hash and are compared. Only for conversions without an observer,
// which is told of each tag's changes and resource as they are worked out.
class RetargetedTags {
  public:
    struct Found {
        std::size_t length;      // the bytes after '<', up to and with '>'
        std::string_view book;   // what was written for them: '<' and the tag
        std::string_view trace;  // the trace line, in the output convention, or nothing
    };
    // The remembered tag at the start of `in` (the bytes after '<').
    bool find(std::string_view in, Found& found) const;
    // Remembers what a resource tag (`bytes`, after '<' up to and with '>')
    // became; one too long to keep is not remembered.
    void remember(std::string_view bytes, std::string_view book, std::string_view trace);

  private:
    static constexpr std::size_t kMaxTagBytes = 96;
    static constexpr std::size_t kEntryBytes = 189;  // tag, book and trace together
    static constexpr std::size_t kSlotBits = 10;
    struct Entry {
        std::uint8_t tag_size;  // 0: empty
        std::uint8_t book_size;
        std::uint8_t trace_size;
        char bytes[kEntryBytes];
    };
    static std::size_t size_up_to_close(std::string_view in);
    static std::size_t slot_of(const char* bytes, std::size_t size);

    // Made with the first tag remembered: most small books have none.
    std::unique_ptr<Entry[]> entries_;
};

}  // namespace bookconv
