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
#include <cstring>
#include <memory>
#include <string_view>

#include "common/byte_scan.hpp"
#include "common/tag_record.hpp"

namespace bookconv {

struct NormalisedTag {
    std::size_t length;  // the bytes after '<', up to and with '>'
    TagView items;       // views into those bytes
};

// Reads a normalised tag at the start of `in` (the bytes after '<'). Returns
// false, with `tag` undefined, for anything else.
bool read_normalised_tag(std::string_view in, NormalisedTag& tag);

// The tags lately converted, with what they became. A book repeats its
// formatting tags (<BR>, <NP>, <W TIME="300">) thousands of times, and names
// the same few hundred images, sounds and tracks again and again; the same
// bytes of a tag always come out as the same bytes of the book and the same
// trace line. So a tag is remembered with what it became, and the same bytes
// again are written as that without reading the tag or running the rules. A
// tag is found by its bytes after '<' up to its first '>', all of which go
// into its hash and are compared: one lookup, whatever the tag.
//
// Tags that came out as they were read are found in every conversion; a
// rewritten resource tag only in one without an observer, which is told of
// each tag's changes and resource as they are worked out.
class TagMemo {
  public:
    // Longer tags are not remembered.
    static constexpr std::size_t kMaxTagBytes = 96;

    static constexpr std::size_t kShortCopyBytes = 64;

    // A tag remembered, with what it became.
    struct Entry {
        char* bytes;            // '<', the tag, then (unless as read) the book, the trace
        std::uint8_t tag_size;  // the bytes after '<', up to and with '>'
        std::uint8_t book_at;   // where in `bytes` the book's bytes begin: 0 when as read
        std::uint8_t book_size;
        std::uint8_t trace_size;

        // What was written for the tag: '<' and the tag, and the trace line
        // in the output convention, or nothing.
        const char* book() const { return bytes + book_at; }
        const char* trace() const { return bytes + book_at + book_size; }
        bool as_read() const { return book_at == 0; }
        // Whether both can be copied as blocks of kShortCopyBytes (the bytes
        // past them are readable).
        bool short_copies() const {
            return book_size <= kShortCopyBytes && trace_size <= kShortCopyBytes;
        }
    };

    // The remembered tag at the start of `in` (the bytes after '<'); with
    // `observed`, only one that came out as read.
    const Entry* find(std::string_view in, bool observed) const {
        if (!memo_) return nullptr;
        if (in.size() < kMaxTagBytes) return find_near_end(in, observed);
        // kMaxTagBytes ahead: the tag's words and blocks are read whole.
        const std::size_t size = size_up_to_close(in.data());
        if (size == 0) return nullptr;
        return find_in(in.data(), size, hash_with_readable_tail(in.data(), size), observed);
    }
    // Remembers a tag that was written as read (`bytes`, after '<' up to and
    // with '>').
    void remember_as_read(std::string_view bytes);
    // Remembers what a resource tag (`bytes`, as above) became; one too long
    // to keep is not remembered.
    void remember(std::string_view bytes, std::string_view book, std::string_view trace);

    // The hash of a tag's bytes, from words that may end anywhere: nothing
    // beyond them is read. The same as find() takes from a buffer.
    static std::uint64_t hash_of(std::string_view bytes);

  private:
    // Four ways a set: the few hundred tags of a book seldom crowd one set
    // out of its four, where one slot for each hash lost about one tag in
    // six to a collision.
    static constexpr std::size_t kSetBits = 8;
    static constexpr std::size_t kSets = std::size_t{1} << kSetBits;
    static constexpr std::size_t kWays = 4;
    // The entries' bytes, one after the other as they come, so that memory is
    // taken as tags are remembered (a few tens of KiB for a book's few
    // hundred): when they are full the memo starts again.
    static constexpr std::size_t kArenaBytes = 128 * 1024;
    struct Memo {
        // A part of each entry's hash, never 0, or 0 for an empty way: found
        // for the four ways of a set with one compare.
        alignas(16) std::uint32_t keys[kSets][kWays] = {};
        std::uint8_t next_way[kSets] = {};  // the way given up next
        Entry entries[kSets * kWays];
        std::size_t used = 0;  // bytes of the arena taken
        // Past its end, room for a block copy from the last entry's bytes.
        // Left as it is until written, so that only what is taken is memory.
        char arena[kArenaBytes + kShortCopyBytes];
    };

    // The bytes of a tag up to and with its first '>' within kMaxTagBytes,
    // or 0; kMaxTagBytes must be readable at `in`.
    static std::size_t size_up_to_close(const char* in) {
        if (const unsigned closes = ByteSet<'>'>::in_16(in))
            return static_cast<std::size_t>(__builtin_ctz(closes)) + 1;
        return size_up_to_far_close(in);
    }
    static std::size_t size_up_to_far_close(const char* in);

    // A tag's hash: every byte of it goes in, since the tags of one book
    // differ anywhere (chara_12 and chara_13), often only near their end.
    // Up to 16 bytes, two words, each multiplied apart; longer, two words at
    // a time into two hashes that do not wait for each other, mixed at the
    // end (long_hash). `Word` loads the n <= 8 bytes at p as one word, the
    // first byte lowest.
    template <typename Word>
    static std::uint64_t hash_with(const char* bytes, std::size_t size, Word word) {
        if (size > 16)
            return long_hash(bytes, size, word(bytes + (size - 1) / 8 * 8, (size - 1) % 8 + 1));
        const std::uint64_t first = word(bytes, size < 8 ? size : 8);
        const std::uint64_t second = size > 8 ? word(bytes + 8, size - 8) : 0;
        return mixed(first * kMix ^ second * kOtherMix ^ size);
    }
    // Eight bytes can be read at every byte of the tag: each word is one
    // load, with the bytes beyond the tag masked off.
    static std::uint64_t hash_with_readable_tail(const char* bytes, std::size_t size) {
        return hash_with(bytes, size, [](const char* p, std::size_t n) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            return n == 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
        });
    }
    static std::uint64_t long_hash(const char* bytes, std::size_t size, std::uint64_t last);
    static std::uint64_t mixed(std::uint64_t hash) {
        hash *= kMix;
        return hash ^ (hash >> 29);
    }
    static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kOtherMix = 0xC2B2AE3D27D4EB4Full;

    // The set a hash picks, and the key its ways are told apart by (never 0).
    static std::size_t set_of(std::uint64_t hash) {
        return static_cast<std::size_t>(hash >> (64 - kSetBits));
    }
    static std::uint32_t key_of(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash) | 1u;
    }

    const Entry* find_in(const char* tag, std::size_t size, std::uint64_t hash,
                         bool observed) const;
    const Entry* find_near_end(std::string_view in, bool observed) const;
    // A new entry for a tag and `extra` bytes after it, its key set and its
    // tag written; nullptr for a tag that cannot be found by its first '>'.
    Entry* entry_for(std::string_view bytes, std::size_t extra);

    // Made with the first tag remembered: most small books have few.
    std::unique_ptr<Memo> memo_;
};

inline const TagMemo::Entry* TagMemo::find_in(const char* tag, std::size_t size, std::uint64_t hash,
                                              bool observed) const {
    const std::size_t set = set_of(hash);
    const std::uint32_t key = key_of(hash);
    const std::uint32_t(&keys)[kWays] = memo_->keys[set];
    for (std::size_t way = 0; way < kWays; ++way) {
        if (keys[way] != key) continue;
        const Entry& entry = memo_->entries[set * kWays + way];
        if (entry.tag_size != size || (observed && !entry.as_read())) continue;
        const char* const remembered = entry.bytes + 1;
        if (size <= 16) {
            // One block of 16 compared whole (the arena runs on past every
            // entry, and the book's bytes do when kMaxTagBytes are ahead; near
            // the end the tag is copied first); only the first `size` must agree.
            const unsigned wanted = (1u << size) - 1;
            if ((equal_bytes_16(tag, remembered) & wanted) != wanted) continue;
        } else if (std::memcmp(tag, remembered, size) != 0) {
            continue;
        }
        return &entry;
    }
    return nullptr;
}

}  // namespace bookconv
