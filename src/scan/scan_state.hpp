// What a scan holds while it reads markup, and leaves for the next scan: the
// state stack, the token being collected (a tag name, an attribute name or a
// value), the tag record and the tags it remembers.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/byte_scan.hpp"
#include "common/failure.hpp"
#include "common/tag_record.hpp"
#include "scan/grammar.hpp"
#include "scan/normalised_tag.hpp"

namespace bookconv {
namespace scan_state {

using grammar::State;

// The most bytes an item may take before it is known to be too long: one more
// than the longest value the format allows.
inline constexpr std::size_t kTokenBytes = kMaxValueBytes + 1;

// The deepest the stack gets: item states replace one another above IN_TAG,
// and the blocks and comment lines stand alone.
inline constexpr std::size_t kStateStackDepth = 2;

// The state stack; TEXT when empty.
class StateStack {
  public:
    State top() const { return size_ == 0 ? grammar::TEXT : entries_[size_ - 1]; }
    bool empty() const { return size_ == 0; }
    State bottom() const { return size_ == 0 ? grammar::TEXT : entries_[0]; }
    void push(State state) {
        assert(size_ < entries_.size() && "the grammar never nests deeper");
        entries_[size_++] = state;
    }
    void pop() { --size_; }
    void replace(State state) { entries_[size_ - 1] = state; }

  private:
    std::array<State, kStateStackDepth> entries_{};
    std::size_t size_ = 0;
};

// Collects a tag name, attribute name or value. A NUL ends what is kept of the
// item; the bytes after it are lost. More bytes than the buffer holds mark the
// item as too long, which is reported when the item is stored.
class Token {
  public:
    void reset() {
        size_ = 0;
        started_ = terminated_ = overflowed_ = false;
    }
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        started_ = true;
        if (terminated_) return;
        std::size_t kept = ByteSet<'\0'>::span_outside(bytes, 0);
        if (kept < bytes.size()) terminated_ = true;
        if (kept > bytes_.size() - size_) {
            kept = bytes_.size() - size_;
            overflowed_ = true;
        }
        std::memcpy(bytes_.data() + size_, bytes.data(), kept);
        size_ += kept;
    }
    void append(char byte) { append(std::string_view(&byte, 1)); }
    bool empty() const { return !started_; }
    // What is kept so far, for a report of an item the book left open.
    std::string_view kept() const { return {bytes_.data(), size_}; }

    // The stored bytes, or a failure (`too_long` says which item) when they
    // are more than `limit`.
    std::string_view take(std::size_t limit, const char* too_long) {
        if (overflowed_ || size_ > limit) throw ConversionError(Failure::MalformedBook, too_long);
        const std::string_view stored(bytes_.data(), size_);
        size_ = 0;
        started_ = terminated_ = false;
        return stored;
    }

  private:
    std::array<char, kTokenBytes> bytes_;
    std::size_t size_ = 0;
    bool started_ = false;
    bool terminated_ = false;
    bool overflowed_ = false;
};

}  // namespace scan_state

// What a scan leaves for the next one: where it stands in the markup, and
// what it remembers of the tags lately converted.
struct ScanState {
    scan_state::StateStack stack;
    scan_state::Token token;
    TagRecord tag;
    TagMemo memo;
};

}  // namespace bookconv
