#include "scan/scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/byte_scan.hpp"
#include "common/memory_stream.hpp"
#include "common/tag_record.hpp"
#include "tags/vocabulary.hpp"

namespace bookconv {
namespace {

// ---------------------------------------------------------------------------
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

constexpr auto kByteClass = [] {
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
constexpr Action kActions[STATE_COUNT][CLASS_COUNT] = {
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

// In most states one action repeats over long runs of bytes: an item's bytes
// are appended, a comment line or pass-through block is written, a hidden
// block is discarded. The scanner takes such runs at once instead of going
// through the table byte by byte.
constexpr Action kRunAction[STATE_COUNT] = {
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

constexpr auto kContinuesRun = [] {
    std::array<std::array<bool, 256>, STATE_COUNT> continues{};
    for (int state = 0; state < STATE_COUNT; ++state) {
        for (int byte = 0; byte < 256; ++byte) {
            continues[state][byte] = kActions[state][kByteClass[byte]] == kRunAction[state];
        }
    }
    return continues;
}();

// A tag in the normalised form, as emit_tag writes it: `<NAME>` or
// `<NAME A="v" B="w">`, one space before each attribute, no line feed, nothing
// too long. Read by the state table it gives exactly these names and values,
// so it can be taken in one go; anything else is left to the table.
struct NormalisedTag {
    // Where an item stands in the bytes after '<'. Trivial, so that a tag
    // costs nothing to set up.
    struct Span {
        std::uint16_t at, size;
    };
    std::size_t length;  // up to and with '>'
    std::string_view name;
    Span names[kMaxAttributes];
    Span values[kMaxAttributes];
    std::size_t count;
};

// Bytes of names: those the table appends to a name in every name state.
constexpr auto kNameByte = [] {
    std::array<bool, 256> name{};
    for (int byte = 0; byte < 256; ++byte) {
        name[byte] = kByteClass[byte] == OTHER && byte != '\0' && byte != '\r' && byte != 0x1A;
    }
    return name;
}();

// Bytes of values: all the table keeps in a value, line feeds aside.
constexpr auto kValueByte = [] {
    std::array<bool, 256> value{};
    for (int byte = 0; byte < 256; ++byte) {
        value[byte] = kActions[VALUE][kByteClass[byte]] == APPEND && byte != '\0' && byte != '\r' &&
                      byte != '\n' && byte != 0x1A;
    }
    return value;
}();

// The same sets of bytes, as lists for scanning many bytes at once.
using NameStops = ByteSet<'<', '>', '"', '=', '#', ' ', '\n', '\0', '\r', '\x1a'>;
using ValueStops = ByteSet<'"', '=', '\0', '\r', '\n', '\x1a'>;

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

// Reads a normalised tag at the start of `in` (the bytes after '<').
bool read_normalised_tag(std::string_view in, NormalisedTag& tag) {
    std::size_t length = NameStops::span_outside(in, 0);
    // After '<' a '!' opens a comment line instead.
    if (length == 0 || length > kMaxNameBytes || in[0] == '!') return false;
    tag.name = in.substr(0, length);
    tag.count = 0;
    for (std::size_t i = length;;) {
        if (i == in.size()) return false;
        if (in[i] == '>') {
            tag.length = i + 1;
            return true;
        }
        if (in[i] != ' ' || tag.count == kMaxAttributes) return false;
        const std::size_t name_at = ++i;
        length = NameStops::span_outside(in, name_at);
        i += length;
        if (length == 0 || length > kMaxNameBytes || in.substr(i, 2) != "=\"") return false;
        const std::size_t value_at = i += 2;
        const std::size_t value_length = ValueStops::span_outside(in, value_at);
        i += value_length;
        if (value_length > kMaxValueBytes || i == in.size() || in[i] != '"') return false;
        ++i;
        tag.names[tag.count] = {static_cast<std::uint16_t>(name_at),
                                static_cast<std::uint16_t>(length)};
        tag.values[tag.count++] = {static_cast<std::uint16_t>(value_at),
                                   static_cast<std::uint16_t>(value_length)};
    }
}

// The state stack. Item states replace one another above IN_TAG, so two
// entries are the most that ever arise.
class StateStack {
  public:
    State top() const { return size_ == 0 ? TEXT : entries_[size_ - 1]; }
    bool empty() const { return size_ == 0; }
    void push(State state) { entries_[size_++] = state; }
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

    // The stored bytes, or a failure when they are more than `limit`.
    std::string_view take(std::size_t limit) {
        if (overflowed_ || size_ > limit) throw ConversionError(Failure::MalformedBook);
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

class Scanner {
  public:
    Scanner(TextReader& book, ConversionOutput& out, ScanMode mode)
        : book_(book), out_(out), fast_(mode == ScanMode::FAST) {}

    void run() {
        for (;;) {
            if (stack_.empty()) {
                if (!copy_text()) return;
                continue;
            }
            const int byte = book_.get();
            if (byte == kEndOfText) return;
            if (!step(static_cast<char>(byte))) return;
        }
    }

  private:
    // Running text goes through in bulk up to the next '<'. Returns false at
    // the end of the book.
    bool copy_text() {
        if (!book_.copy_text(out_.book)) return false;
        return (fast_ && take_normalised_tag()) || open();
    }

    // After '<': a tag in the normalised form that needs no rewriting comes
    // out as it went in, and one that does goes to dispatch_tag like any
    // other. Returns false, having consumed nothing, for anything else.
    bool take_normalised_tag() {
        const std::string_view ahead = book_.buffered();
        NormalisedTag tag;
        if (!read_normalised_tag(ahead, tag)) return false;
        book_.consume(tag.length);
        const TagKind kind = classify_tag(tag.name);
        if (kind == kinds::UNKNOWN) return true;
        if (handling_of(kind) == Handling::INLINE) {
            out_.book.put('<');
            out_.book.write_as_is(ahead.data(), tag.length);
            return true;
        }
        tag_.name.assign(tag.name);
        for (std::size_t i = 0; i < tag.count; ++i) {
            tag_.attributes[i].name.assign(ahead.substr(tag.names[i].at, tag.names[i].size));
            tag_.attributes[i].value.assign(ahead.substr(tag.values[i].at, tag.values[i].size));
        }
        tag_.count = tag.count;
        dispatch_tag(kind, tag_, out_);
        tag_.count = 0;
        return true;
    }

    // Handles one byte in the current state. Returns false when a look-ahead
    // read met the end of the book.
    bool step(char byte) {
        const State state = stack_.top();
        switch (kActions[state][kByteClass[static_cast<unsigned char>(byte)]]) {
            case OPEN:
                return open();
            case WRITE:
                out_.book.put(byte);
                if (kRunAction[state] == WRITE)
                    out_.book.write(book_.take_run(kContinuesRun[state]));
                break;
            case DROP:
                if (kRunAction[state] == DROP) book_.take_run(kContinuesRun[state]);
                break;
            case APPEND:
                token_.append(byte);
                token_.append(book_.take_run(kContinuesRun[state]));
                break;
            case PUSH_ATTR:
                stack_.push(ATTR_NAME);
                token_.append(byte);
                token_.append(book_.take_run(kContinuesRun[ATTR_NAME]));
                break;
            case END_NAME:
                if (!token_.empty()) {
                    tag_.name.assign(token_.take(kMaxNameBytes));
                    stack_.pop();
                }
                break;
            case NAME_CLOSE:
                tag_.name.assign(token_.take(kMaxNameBytes));
                stack_.pop();
                close_tag();
                break;
            case CLOSE_TAG:
                close_tag();
                break;
            case STORE_NAME_EQ:
                store_attribute_name();
                stack_.replace(BEFORE_VALUE);
                break;
            case STORE_NAME_BLANK:
                store_attribute_name();
                stack_.replace(AFTER_NAME);
                break;
            case TO_BEFORE_VALUE:
                stack_.replace(BEFORE_VALUE);
                break;
            case TO_VALUE:
                stack_.replace(VALUE);
                break;
            case STORE_VALUE:
                tag_.attributes[tag_.count].value.assign(token_.take(kMaxValueBytes));
                ++tag_.count;
                stack_.pop();
                break;
            case FAIL:
                throw ConversionError(Failure::MalformedBook);
            case END_COMMENT:
                stack_.pop();
                out_.book.put('\n');
                break;
            case PASS_END:
                return end_pass_block();
            case HIDDEN_END:
                return end_hidden_block();
        }
        return true;
    }

    // After '<' in running text, the next byte tells what begins.
    bool open() {
        const int next = book_.get();
        if (next == kEndOfText) return false;
        switch (next) {
            case ' ':  // the tag name begins after the blanks
                token_.reset();
                stack_.push(IN_TAG);
                stack_.push(TAG_NAME);
                break;
            case '!':
                stack_.push(LINE_COMMENT);
                out_.book.write("<!");
                break;
            case '#':
                stack_.push(PASS_BLOCK);
                out_.book.write("<#");
                break;
            case '<':
                stack_.push(HIDDEN_BLOCK);
                break;
            default:  // even '>', '/', a line feed: the first byte of the name
                token_.reset();
                token_.append(static_cast<char>(next));
                stack_.push(IN_TAG);
                stack_.push(TAG_NAME);
                break;
        }
        return true;
    }

    // '#' in a pass-through block: "#>" ends it; any other pair of bytes is
    // block content and goes through whole, so a double-byte character after
    // the '#' is never split.
    bool end_pass_block() {
        const int next = book_.get();
        if (next == kEndOfText) return false;
        out_.book.put('#');
        out_.book.put(static_cast<char>(next));
        if (next == '>') stack_.pop();
        return true;
    }

    // '>' in a hidden block: the byte after it is taken too; ">>" ends the block.
    bool end_hidden_block() {
        const int next = book_.get();
        if (next == kEndOfText) return false;
        if (next == '>') stack_.pop();
        return true;
    }

    void store_attribute_name() {
        if (tag_.count == kMaxAttributes) throw ConversionError(Failure::MalformedBook);
        tag_.attributes[tag_.count].name.assign(token_.take(kMaxNameBytes));
    }

    void close_tag() {
        dispatch_tag(tag_, out_);
        tag_.count = 0;
        stack_.pop();
    }

    TextReader& book_;
    ConversionOutput& out_;
    const bool fast_;
    StateStack stack_;
    Token token_;
    TagRecord tag_;
};

}  // namespace

void scan_book(TextReader& book, ConversionOutput& out, ScanMode mode) {
    Scanner(book, out, mode).run();
}

MemoryConversion convert_in_memory(std::string_view book, ScanMode mode) {
    MemoryConversion result;
    MemorySource source(book);
    StringSink converted;
    StringSink trace;
    // Buffers no larger than the book: small books are converted by the
    // million when fuzzing.
    const std::size_t buffer_bytes = std::clamp<std::size_t>(book.size(), 64, kStreamBufferBytes);
    TextReader reader(source, buffer_bytes);
    TextWriter book_writer(converted, buffer_bytes);
    TextWriter trace_writer(trace, buffer_bytes);
    ConversionOutput out{book_writer, trace_writer};
    try {
        scan_book(reader, out, mode);
    } catch (const ConversionError& error) {
        result.failure = error.failure();
    }
    book_writer.flush();
    trace_writer.flush();
    result.book = std::move(converted.bytes);
    result.trace = std::move(trace.bytes);
    return result;
}

}  // namespace bookconv
