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

std::uint64_t TagMemo::long_hash(const char* bytes, std::size_t size, std::uint64_t last) {
    std::uint64_t hash = size * kMix, other = size;
    std::size_t i = 0;
    for (; size - i > 16; i += 16) {
        std::uint64_t first, second;
        std::memcpy(&first, bytes + i, 8);
        std::memcpy(&second, bytes + i + 8, 8);
        hash = (hash ^ first) * kMix;
        other = (other ^ second) * kOtherMix;
        hash ^= hash >> 29;
        other ^= other >> 31;
    }
    // The last 1 to 16 bytes; the last word (`last`) holds the tag's last byte.
    if (size - i > 8) {
        std::uint64_t first;
        std::memcpy(&first, bytes + i, 8);
        hash = (hash ^ first) * kMix;
        other = (other ^ last) * kOtherMix;
    } else {
        hash = (hash ^ last) * kMix;
    }
    return mixed(hash ^ other ^ (other >> 29));
}

std::uint64_t TagMemo::hash_of(std::string_view bytes) {
    return hash_with(bytes.data(), bytes.size(), detail::load_word);
}

std::size_t TagMemo::size_up_to_far_close(const char* in) {
    static_assert(kMaxTagBytes % 16 == 0, "whole blocks of 16");
    for (std::size_t at = 16; at < kMaxTagBytes; at += 16) {
        if (const unsigned closes = ByteSet<'>'>::in_16(in + at))
            return at + static_cast<std::size_t>(__builtin_ctz(closes)) + 1;
    }
    return 0;
}

// Fewer than kMaxTagBytes ahead, near the end of the book: the '>' looked for
// with memchr, the tag copied where its blocks can be read whole.
const TagMemo::Entry* TagMemo::find_near_end(std::string_view in, bool observed) const {
    const void* const close = std::memchr(in.data(), '>', in.size());
    if (close == nullptr) return nullptr;
    const auto size = static_cast<std::size_t>(static_cast<const char*>(close) - in.data()) + 1;
    if (size > kMaxTagBytes) return nullptr;
    char tag[kMaxTagBytes + 16];
    std::memcpy(tag, in.data(), size);
    return find_in(tag, size, hash_of(in.substr(0, size)), observed);
}

TagMemo::Entry* TagMemo::entry_for(std::string_view bytes, std::size_t extra) {
    if (bytes.size() > kMaxTagBytes || bytes.find('>') != bytes.size() - 1) return nullptr;
    if (!memo_) memo_.reset(new Memo);
    Memo& memo = *memo_;
    const std::size_t need = 1 + bytes.size() + extra;
    if (kArenaBytes - memo.used < need) {
        // Full: every entry goes.
        std::memset(memo.keys, 0, sizeof memo.keys);
        std::memset(memo.next_way, 0, sizeof memo.next_way);
        memo.used = 0;
    }
    const std::uint64_t hash = hash_of(bytes);
    const std::size_t set = set_of(hash);
    std::uint32_t(&keys)[kWays] = memo.keys[set];
    std::size_t way = 0;
    while (way < kWays && keys[way] != 0) ++way;
    if (way == kWays) {
        way = memo.next_way[set];
        memo.next_way[set] = static_cast<std::uint8_t>((way + 1) % kWays);
    }
    keys[way] = key_of(hash);
    char* const at = memo.arena + memo.used;
    memo.used += need;
    at[0] = kMarkupStart;
    std::memcpy(at + 1, bytes.data(), bytes.size());
    Entry& entry = memo.entries[set * kWays + way];
    entry.bytes = at;
    entry.tag_size = static_cast<std::uint8_t>(bytes.size());
    return &entry;
}

void TagMemo::remember_as_read(std::string_view bytes) {
    Entry* const entry = entry_for(bytes, 0);
    if (entry == nullptr) return;
    entry->book_at = 0;
    entry->book_size = static_cast<std::uint8_t>(bytes.size() + 1);
    entry->trace_size = 0;
}

void TagMemo::remember(std::string_view bytes, std::string_view book, std::string_view trace) {
    static_assert(kMaxTagBytes < 255, "the sizes of an entry fit a byte");
    if (book.size() > 255 || trace.size() > 255) return;
    Entry* const entry = entry_for(bytes, book.size() + trace.size());
    if (entry == nullptr) return;
    char* const after_tag = entry->bytes + 1 + bytes.size();
    entry->book_at = static_cast<std::uint8_t>(1 + bytes.size());
    entry->book_size = static_cast<std::uint8_t>(book.size());
    entry->trace_size = static_cast<std::uint8_t>(trace.size());
    std::memcpy(after_tag, book.data(), book.size());
    if (!trace.empty()) std::memcpy(after_tag + book.size(), trace.data(), trace.size());
}

}  // namespace bookconv
