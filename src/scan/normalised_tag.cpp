#include "scan/normalised_tag.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_scan.hpp"
#include "common/byte_string.hpp"
#include "common/text_stream.hpp"
#include "scan/grammar.hpp"

namespace bookconv {
namespace {

using namespace grammar;

// Bytes the table would take into an item but the raw buffer cannot show as
// the item holds them: a NUL ends what an item keeps, and the reader drops
// carriage returns and ends the book at kEndOfFileByte before the table sees
// them.
constexpr bool left_to_the_table(int byte) {
    return byte == '\0' || byte == '\r' || byte == static_cast<unsigned char>(kEndOfFileByte);
}

// Bytes that, right after '<', begin something other than a tag (a comment
// line, a pass-through block, a hidden block). A name holding one is left to
// the table, which keeps the rule for the first byte of a name simple.
constexpr bool begins_other_markup(int byte) {
    return byte == '!' || byte == '#' || byte == '<';
}

// Bytes of names: those both name states append.
constexpr auto kNameByte = [] {
    std::array<bool, 256> name{};
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        name[byte] = action_of(TAG_NAME, c) == APPEND && action_of(ATTR_NAME, c) == APPEND &&
                     !left_to_the_table(byte) && !begins_other_markup(byte);
    }
    return name;
}();

// Bytes of values: those a value appends, but a line feed, which comes out of
// emit_tag as CR LF and so is not written back as read.
constexpr auto kValueByte = [] {
    std::array<bool, 256> value{};
    for (int byte = 0; byte < 256; ++byte) {
        value[byte] = action_of(VALUE, static_cast<char>(byte)) == APPEND && byte != '\n' &&
                      !left_to_the_table(byte);
    }
    return value;
}();

// The same sets, as lists of the bytes that end a run, for scanning 16 bytes
// at a time.
using NameStops = ByteSet<'>', '"', '=', ' ', '\n', '!', '#', '<', '\0', '\r', kEndOfFileByte>;
using ValueStops = ByteSet<'"', '=', '\0', '\r', '\n', kEndOfFileByte>;

constexpr bool lists_match_tables = [] {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        if (kNameByte[byte] == NameStops::contains(c)) return false;
        if (kValueByte[byte] == ValueStops::contains(c)) return false;
    }
    return true;
}();
static_assert(lists_match_tables,
              "the byte lists of NameStops and ValueStops follow the state table");

}  // namespace

bool read_normalised_tag(std::string_view in, NormalisedTag& tag) {
    TagView& items = tag.items;
    std::size_t length = NameStops::span_outside(in, 0);
    if (length == 0 || length > kMaxNameBytes) return false;
    items.name = {in.data(), length};
    items.count = 0;
    for (std::size_t i = length;;) {
        if (i == in.size()) return false;
        if (in[i] == '>') {
            tag.length = i + 1;
            return true;
        }
        if (in[i] != ' ' || items.count == kMaxAttributes) return false;
        const std::size_t name_at = ++i;
        length = NameStops::span_outside(in, name_at);
        i += length;
        if (length == 0 || length > kMaxNameBytes || in.substr(i, 2) != "=\"") return false;
        const std::size_t value_at = i += 2;
        const std::size_t value_length = ValueStops::span_outside(in, value_at);
        i += value_length;
        if (value_length > kMaxValueBytes || i == in.size() || in[i] != '"') return false;
        ++i;
        items.names[items.count] = {in.data() + name_at, length};
        items.values[items.count++] = {in.data() + value_at, value_length};
    }
}

std::size_t RecentTags::size_up_to_close(std::string_view in) {
    static_assert(kMaxBytes == 32, "two blocks of 16");
    if (in.size() < kMaxBytes) return 0;
    using Close = ByteSet<'>'>;
    const unsigned closes = Close::in_16(in.data()) | (Close::in_16(in.data() + 16) << 16);
    return closes == 0 ? 0 : static_cast<std::size_t>(__builtin_ctz(closes)) + 1;
}

// The slot of a tag: its first bytes (up to eight, never beyond its '>') and
// its size, mixed.
std::size_t RecentTags::slot_of(std::uint64_t head, std::size_t size) {
    const std::uint64_t key = head ^ (std::uint64_t{size} << 58);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

std::size_t RecentTags::find(std::string_view in) const {
    const std::size_t size = size_up_to_close(in);  // in holds kMaxBytes at least
    if (size == 0) return 0;
    // The same head as remember() takes with load_word, but in one load:
    // `in` holds kMaxBytes, and the bytes after the '>' are masked off.
    std::uint64_t head;
    std::memcpy(&head, in.data(), 8);
    if (size < 8) head &= (std::uint64_t{1} << (8 * size)) - 1;
    const Entry& entry = entries_[slot_of(head, size)];
    if (entry.size != size) return 0;
    // The whole entry is compared; only the first `size` bytes must agree.
    const std::uint64_t equal = equal_bytes_16(in.data(), entry.bytes) |
                                std::uint64_t{equal_bytes_16(in.data() + 16, entry.bytes + 16)}
                                    << 16;
    const std::uint64_t wanted = (std::uint64_t{1} << size) - 1;
    return (equal & wanted) == wanted ? size : 0;
}

void RecentTags::remember(std::string_view bytes) {
    // Only a tag whose first '>' ends it can be found by that '>'.
    if (bytes.size() > kMaxBytes || bytes.find('>') != bytes.size() - 1) return;
    const std::size_t size = bytes.size();
    Entry& entry = entries_[slot_of(detail::load_word(bytes.data(), size < 8 ? size : 8), size)];
    entry.size = static_cast<std::uint8_t>(size);
    std::memcpy(entry.bytes, bytes.data(), size);
}

// Every byte of the tag goes into its slot: the tags of one book differ
// anywhere (chara_12 and chara_13), often only near their end. Two words at a
// time, into two hashes that do not wait for each other, mixed at the end.
std::size_t RetargetedTags::slot_of(const char* bytes, std::size_t size) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t kOtherMix = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t hash = size * kMix, other = size;
    std::size_t i = 0;
    for (; size - i > 16; i += 16) {
        std::uint64_t word, next;
        std::memcpy(&word, bytes + i, 8);
        std::memcpy(&next, bytes + i + 8, 8);
        hash = (hash ^ word) * kMix;
        other = (other ^ next) * kOtherMix;
        hash ^= hash >> 29;
        other ^= other >> 31;
    }
    // The last 1 to 16 bytes.
    const std::size_t left = size - i;
    if (left > 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * kMix;
        other = (other ^ detail::load_word(bytes + i + 8, left - 8)) * kOtherMix;
    } else {
        hash = (hash ^ detail::load_word(bytes + i, left)) * kMix;
    }
    hash = (hash ^ other ^ (other >> 29)) * kMix;
    return static_cast<std::size_t>(hash >> (64 - kSlotBits));
}

// The bytes up to and with the first '>' within kMaxTagBytes, or 0. With that
// many bytes ahead, as there are but near the end of the book, the '>' is looked
// for 16 bytes at a time without a call: a resource tag is some 20 to 60 bytes.
std::size_t RetargetedTags::size_up_to_close(std::string_view in) {
    static_assert(kMaxTagBytes % 16 == 0, "whole blocks of 16");
    if (in.size() >= kMaxTagBytes) {
        for (std::size_t at = 0; at < kMaxTagBytes; at += 16) {
            if (const unsigned closes = ByteSet<'>'>::in_16(in.data() + at))
                return at + static_cast<std::size_t>(__builtin_ctz(closes)) + 1;
        }
        return 0;
    }
    const void* const close = std::memchr(in.data(), '>', in.size());
    return close == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const char*>(close) - in.data()) + 1;
}

bool RetargetedTags::find(std::string_view in, Found& found) const {
    if (!entries_) return false;
    const std::size_t size = size_up_to_close(in);
    if (size == 0) return false;
    const Entry& entry = entries_[slot_of(in.data(), size)];
    if (entry.tag_size != size || std::memcmp(entry.bytes, in.data(), size) != 0) return false;
    found.length = size;
    found.book = {entry.bytes + size, entry.book_size};
    found.trace = {entry.bytes + size + entry.book_size, entry.trace_size};
    return true;
}

void RetargetedTags::remember(std::string_view bytes, std::string_view book,
                              std::string_view trace) {
    static_assert(kMaxTagBytes < 256 && kEntryBytes < 2 * 255,
                  "the sizes of an entry fit its bytes");
    // Only a tag whose first '>' ends it can be found by that '>'.
    if (bytes.size() > kMaxTagBytes || bytes.find('>') != bytes.size() - 1 || book.size() > 255 ||
        trace.size() > 255 || bytes.size() + book.size() + trace.size() > kEntryBytes)
        return;
    if (!entries_) entries_.reset(new Entry[std::size_t{1} << kSlotBits]());
    Entry& entry = entries_[slot_of(bytes.data(), bytes.size())];
    entry.tag_size = static_cast<std::uint8_t>(bytes.size());
    entry.book_size = static_cast<std::uint8_t>(book.size());
    entry.trace_size = static_cast<std::uint8_t>(trace.size());
    std::memcpy(entry.bytes, bytes.data(), bytes.size());
    std::memcpy(entry.bytes + bytes.size(), book.data(), book.size());
    std::memcpy(entry.bytes + bytes.size() + book.size(), trace.data(), trace.size());
}

}  // namespace bookconv
