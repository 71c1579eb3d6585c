// The grammar of markup, as a table: what each state of the scanner does with
// each class of byte. The reader (common/text_stream.hpp) copies running text
// up to kMarkupStart by itself; everything after it is read through this table,
// and the fast path for normalised tags (scan/normalised_tag.hpp) takes its
// byte sets from it.
#pragma once

#include <array>
#include <cstdint>

#include "common/text_stream.hpp"

namespace bookconv::grammar {

// Scanner states. TEXT is the empty stack; the deepest stack is IN_TAG with one
// of the item states above it.
enum State : std::uint8_t {
    TEXT,
    IN_TAG,        // after the tag name, before or between attributes
    TAG_NAME,      // collecting the tag name
    ATTR_NAME,     // collecting an attribute name
    AFTER_NAME,    // name ended by a blank, waiting for '='
    BEFORE_VALUE,  // '=' seen, waiting for the opening '"'
    VALUE,         // collecting a value between double quotes
    LINE_COMMENT,  // after "<!", up to the end of the line
    PASS_BLOCK,    // after "<#", up to "#>"
    HIDDEN_BLOCK,  // after "<<", up to ">>"
    STATE_COUNT
};

// Byte classes: only these bytes mean anything to the scanner, and all lie below
// 0x40, where no second byte of a double-byte character ever does.
enum ByteClass : std::uint8_t { LT, GT, QUOTE, EQUALS, HASH, SPACE, LINE_FEED, OTHER, CLASS_COUNT };

inline constexpr auto kByteClass = [] {
    std::array<ByteClass, 256> table{};
    table.fill(OTHER);  // tab, NUL and every byte from 0x80 up included
    table['<'] = LT;
    table['>'] = GT;
    table['"'] = QUOTE;
    table['='] = EQUALS;
    table['#'] = HASH;
    table[' '] = SPACE;
    table['\n'] = LINE_FEED;
    return table;
}();

constexpr ByteClass class_of(char byte) {
    return kByteClass[static_cast<unsigned char>(byte)];
}

enum Action : std::uint8_t {
    OPEN,              // '<' in text: look at the next byte to see what begins
    WRITE,             // copy the byte to the converted book
    DROP,              // consume the byte, no effect (also the hidden block's discard)
    APPEND,            // add the byte to the token
    PUSH_ATTR,         // an attribute name begins with this byte
    END_NAME,          // a blank after the tag name (blanks before it are skipped)
    NAME_CLOSE,        // '>' ends the tag name, even an empty one, and the tag
    CLOSE_TAG,         // '>' ends the tag
    STORE_NAME_EQ,     // store the attribute name, → BEFORE_VALUE
    STORE_NAME_BLANK,  // store the attribute name, → AFTER_NAME
    TO_BEFORE_VALUE,
    TO_VALUE,
    STORE_VALUE,  // store the value, count the attribute, back to IN_TAG
    FAIL,         // a value must begin with '"'
    END_COMMENT,  // a line feed ends the comment line
    PASS_END,     // '#' may begin "#>"
    HIDDEN_END,   // '>' may begin ">>"
};

// What each state does with each class of byte.
// clang-format off
inline constexpr Action kActions[STATE_COUNT][CLASS_COUNT] = {
    //                   <       >           "         =                 #         space             line feed         other
    /* TEXT         */ {OPEN,   WRITE,      WRITE,    WRITE,            WRITE,    WRITE,            WRITE,            WRITE},
    /* IN_TAG       */ {DROP,   CLOSE_TAG,  DROP,     DROP,             DROP,     DROP,             DROP,             PUSH_ATTR},
    /* TAG_NAME     */ {APPEND, NAME_CLOSE, DROP,     DROP,             APPEND,   END_NAME,         END_NAME,         APPEND},
    /* ATTR_NAME    */ {APPEND, APPEND,     DROP,     STORE_NAME_EQ,    APPEND,   STORE_NAME_BLANK, STORE_NAME_BLANK, APPEND},
    /* AFTER_NAME   */ {DROP,   DROP,       DROP,     TO_BEFORE_VALUE,  DROP,     DROP,             DROP,             DROP},
    /* BEFORE_VALUE */ {DROP,   DROP,       TO_VALUE, DROP,             DROP,     DROP,             DROP,             FAIL},
    /* VALUE        */ {APPEND, APPEND,     STORE_VALUE, DROP,          APPEND,   APPEND,           APPEND,           APPEND},
    /* LINE_COMMENT */ {DROP,   WRITE,      WRITE,    WRITE,            WRITE,    WRITE,            END_COMMENT,      WRITE},
    /* PASS_BLOCK   */ {DROP,   WRITE,      WRITE,    WRITE,            PASS_END, WRITE,            WRITE,            WRITE},
    /* HIDDEN_BLOCK */ {DROP,   HIDDEN_END, DROP,     DROP,             DROP,     DROP,             DROP,             DROP},
};
// clang-format on

constexpr Action action_of(State state, char byte) {
    return kActions[state][class_of(byte)];
}

// Running text is what the reader copies by itself: the TEXT row must write
// every byte but the one the reader stops at, and that one must open markup.
constexpr bool text_row_matches_the_reader = [] {
    for (int byte = 0; byte < 256; ++byte) {
        const Action action = action_of(TEXT, static_cast<char>(byte));
        if (action != (byte == static_cast<unsigned char>(kMarkupStart) ? OPEN : WRITE))
            return false;
    }
    return true;
}();
static_assert(text_row_matches_the_reader,
              "the reader copies running text up to kMarkupStart, which opens markup");

// In most states one action repeats over long runs of bytes: an item's bytes
// are appended, a comment line or pass-through block is written, a hidden
// block is discarded. The scanner takes such runs at once instead of going
// through the table byte by byte.
inline constexpr Action kRunAction[STATE_COUNT] = {
    /* TEXT         */ WRITE,  // copied in bulk by the reader itself
    /* IN_TAG       */ DROP,
    /* TAG_NAME     */ APPEND,
    /* ATTR_NAME    */ APPEND,
    /* AFTER_NAME   */ DROP,
    /* BEFORE_VALUE */ DROP,
    /* VALUE        */ APPEND,
    /* LINE_COMMENT */ WRITE,
    /* PASS_BLOCK   */ WRITE,
    /* HIDDEN_BLOCK */ DROP,
};

inline constexpr auto kContinuesRun = [] {
    std::array<std::array<bool, 256>, STATE_COUNT> continues{};
    for (int state = 0; state < STATE_COUNT; ++state) {
        for (int byte = 0; byte < 256; ++byte) {
            continues[state][byte] =
                action_of(static_cast<State>(state), static_cast<char>(byte)) == kRunAction[state];
        }
    }
    return continues;
}();

}  // namespace bookconv::grammar
