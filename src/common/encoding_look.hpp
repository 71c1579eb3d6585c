// Whether a book looks like UTF-8 rather than Shift_JIS. Editors sometimes
// save a book as UTF-8; converted as Shift_JIS it comes out in bytes that are
// valid in neither encoding, so the command line warns about such a book (and
// converts it all the same). A book is plainly not Shift_JIS when it begins
// with the UTF-8 byte-order mark, or when it has text beyond ASCII and all of
// it is valid UTF-8: real Shift_JIS text almost never is, since its lead
// bytes 0x81-0x9F are UTF-8 continuation bytes and its usual trail bytes
// (0x40-0x7E) cannot follow a UTF-8 lead byte. ASCII alone says nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bookconv {

enum class EncodingLook {
    SHIFT_JIS,  // nothing says otherwise
    UTF8_BOM,   // it begins with EF BB BF
    UTF8_TEXT,  // text beyond ASCII, all of it valid UTF-8
};

// The book's bytes seen in pieces as they are read. Shift_JIS text is told
// apart at its first non-ASCII character, and from then on nothing more is
// looked at; ASCII goes by eight bytes at a time.
class EncodingSniff {
  public:
    void see(const char* data, std::size_t size) {
        if (ended_) return;
        // A byte 0x1A ends the book: whatever a reader's buffer holds after
        // it is not the book's text, and is not looked at, so that the look
        // is the same however the book was read. Once the bytes are not
        // UTF-8, nothing can change that.
        if (!invalid_) {
            if (const void* end = std::memchr(data, kEndByte, size)) {
                size = static_cast<std::size_t>(static_cast<const char*>(end) - data);
                ended_ = true;
            }
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        if (seen_ < 3) see_start(bytes, size);
        seen_ += size;
        if (invalid_) return;
        for (std::size_t i = 0; i < size;) {
            if (need_ == 0) {
                // Runs of ASCII: no byte with its high bit set.
                while (i + 8 <= size) {
                    std::uint64_t word;
                    std::memcpy(&word, bytes + i, 8);
                    if ((word & 0x8080808080808080u) != 0) break;
                    i += 8;
                }
                if (i == size) break;
                const unsigned char lead = bytes[i++];
                if (lead < 0x80) continue;
                non_ascii_ = true;
                if (lead >= 0xC2 && lead <= 0xDF) {
                    need_ = 1;
                } else if (lead >= 0xE0 && lead <= 0xEF) {
                    need_ = 2;
                } else if (lead >= 0xF0 && lead <= 0xF4) {
                    need_ = 3;
                } else {
                    invalid_ = true;
                    return;
                }
                // The second byte's range rules out overlong forms, the
                // surrogates and code points past U+10FFFF.
                low_ = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
                high_ = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
                continue;
            }
            const unsigned char next = bytes[i++];
            if (next < low_ || next > high_) {
                invalid_ = true;
                return;
            }
            low_ = 0x80;
            high_ = 0xBF;
            --need_;
        }
    }

    // Takes in what `next` saw of the bytes right after those seen here, as
    // if this had seen them too. For a book looked at in pieces cut after a
    // line feed: no character runs on from one piece into the next, and the
    // first piece holds the three bytes of the mark.
    void append(const EncodingSniff& next) {
        if (ended_) return;
        if (seen_ == 0) {
            *this = next;
            return;
        }
        invalid_ = invalid_ || next.invalid_;
        non_ascii_ = non_ascii_ || next.non_ascii_;
        need_ = next.need_;
        low_ = next.low_;
        high_ = next.high_;
        seen_ += next.seen_;
        ended_ = next.ended_;
    }

    // What the book looked like, once every byte has been seen.
    EncodingLook finish() const {
        if (bom_) return EncodingLook::UTF8_BOM;
        if (non_ascii_ && !invalid_ && need_ == 0) return EncodingLook::UTF8_TEXT;
        return EncodingLook::SHIFT_JIS;
    }

  private:
    void see_start(const unsigned char* bytes, std::size_t size) {
        static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
        for (std::size_t i = 0; i < size && seen_ + i < 3; ++i) {
            if (bytes[i] != kMark[seen_ + i]) starts_with_mark_ = false;
        }
        if (seen_ + size >= 3) bom_ = starts_with_mark_;
    }

    static constexpr char kEndByte = '\x1a';  // kEndOfFileByte of the text streams

    std::uint64_t seen_ = 0;
    bool ended_ = false;  // at a byte 0x1A
    bool starts_with_mark_ = true;
    bool bom_ = false;
    bool non_ascii_ = false;
    bool invalid_ = false;
    unsigned need_ = 0;  // continuation bytes still to come
    unsigned char low_ = 0x80, high_ = 0xBF;
};

}  // namespace bookconv
