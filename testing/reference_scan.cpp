/*
 * Converts a book one byte at a time, with a stack of grammar states and no fast path, so that its
 * result can be held against the scanner's. Each byte and the state on top of the stack select an
 * action, which writes text, gathers a name or value in the token, or moves the stack. Finished
 * items go from the token into the tag record, which is dispatched when the tag closes. An empty
 * stack stands for plain text, and markup still on it when the book ends is reported to the
 * observer.
 */
#include "testing/reference_scan.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/tag_record.hpp"
#include "scan/grammar.hpp"
#include "tags/dispatch.hpp"

namespace bookconv::testing {
namespace {

using namespace grammar;

// What a token keeps of an item: the bytes before its first NUL. More than an
// item may hold is a failure when the item is stored; a report of an item
// left open shows as much as the scanner's token holds.
constexpr std::size_t kTokenBytes = kMaxValueBytes + 1;

// Gathers one name or value. For the bytes "ab", NUL, "cd" it keeps "ab"; a NUL in first place
// keeps nothing but still counts as started, which a test of kept for emptiness would miss.
struct Token {
    std::string kept;
    bool started = false;
    bool terminated = false;

    void append(char byte) {
        started = true;
        if (byte == '\0') terminated = true;
        if (!terminated) kept += byte;
    }
    std::string take(std::size_t limit) {
        // The limit applies to the bytes before the NUL, so a long tail after one does not fail.
        // Taking also resets the token, ready for the next item.
        if (kept.size() > limit) throw ConversionError(Failure::MalformedBook);
        std::string stored = std::move(kept);
        *this = Token{};
        return stored;
    }
};

class ReferenceScanner {
  public:
    ReferenceScanner(std::string_view book, ConversionOutput& out) : book_(book), out_(out) {}

    void run() {
        // A ConversionError leaves scan without reaching the report, so markup is called left open
        // only when the book simply ended.
        scan();
        if (out_.observer != nullptr && !stack_.empty()) report_left_open();
    }

  private:
    // The next byte of the book as the format reads it: carriage returns are
    // not there, and 0x1A is the end.
    int get() {
        while (at_ < book_.size()) {
            const char byte = book_[at_++];
            if (byte == '\r') continue;
            if (byte == kEndOfFileByte) {
                // Moving to the end makes later calls return the end as well.
                at_ = book_.size();
                return kEndOfText;
            }
            // Bytes from 0x80 up come back as 128 to 255, not as negative numbers where char is
            // signed.
            return static_cast<unsigned char>(byte);
        }
        return kEndOfText;
    }

    State top() const { return stack_.empty() ? TEXT : stack_.back(); }

    void scan() {
        for (;;) {
            const int byte = get();
            if (byte == kEndOfText) return;
            // Only markup that starts in plain text sets the position; a start byte inside other
            // markup leaves it alone. After two line feeds the line reported is 3.
            if (stack_.empty() && byte == kMarkupStart && out_.observer != nullptr) {
                markup_at_ = at_ - 1;
                const auto before = book_.substr(0, markup_at_);
                out_.observer->at_line(
                    static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1);
            }
            // False means the book ended between the two bytes of a pair; the first of them is
            // then not written.
            if (!step(static_cast<char>(byte))) return;
        }
    }

    bool step(char byte) {
        switch (action_of(top(), byte)) {
            case OPEN:
                return open();
            case WRITE:
                out_.book.put(byte);
                break;
            case DROP:
                break;
            case APPEND:
                token_.append(byte);
                break;
            case PUSH_ATTR:
                // The attribute's later states replace this entry instead of piling up on it, so
                // the one pop after its value returns to the state beneath.
                stack_.push_back(ATTR_NAME);
                token_.append(byte);
                break;
            case END_NAME:
                // Until the name has begun, a byte that would end it is skipped, as with extra
                // blanks before a name.
                if (token_.started) {
                    tag_.name.assign(token_.take(kMaxNameBytes));
                    stack_.pop_back();
                }
                break;
            case NAME_CLOSE:
                tag_.name.assign(token_.take(kMaxNameBytes));
                // Two entries go: the name's here, the tag's in close_tag.
                stack_.pop_back();
                close_tag();
                break;
            case CLOSE_TAG:
                close_tag();
                break;
            case STORE_NAME_EQ:
                store_attribute_name();
                stack_.back() = BEFORE_VALUE;
                break;
            case STORE_NAME_BLANK:
                store_attribute_name();
                stack_.back() = AFTER_NAME;
                break;
            case TO_BEFORE_VALUE:
                stack_.back() = BEFORE_VALUE;
                break;
            case TO_VALUE:
                stack_.back() = VALUE;
                break;
            case STORE_VALUE:
                // The count moves on only now, so name and value land in the same slot and an
                // attribute without a value is not counted.
                tag_.attributes[tag_.count++].value.assign(token_.take(kMaxValueBytes));
                stack_.pop_back();
                break;
            case FAIL:
                throw ConversionError(Failure::MalformedBook);
            case END_COMMENT:
                stack_.pop_back();
                out_.book.put('\n');
                break;
            // Both bytes are used up whatever the second is: in "##>" the first '#' takes the
            // second as its partner, and the '>' no longer closes the block.
            case PASS_END: {
                const int next = get();
                if (next == kEndOfText) return false;
                out_.book.put('#');
                out_.book.put(static_cast<char>(next));
                if (next == '>') stack_.pop_back();
                break;
            }
            case HIDDEN_END: {
                const int next = get();
                if (next == kEndOfText) return false;
                if (next == '>') {
                    stack_.pop_back();
                    // Both positions count raw bytes, so the size includes the delimiters and any
                    // carriage returns inside.
                    if (out_.observer != nullptr)
                        out_.observer->dropped_hidden_block(at_ - markup_at_);
                }
                break;
            }
        }
        return true;
    }

    bool open() {
        const int next = get();
        if (next == kEndOfText) return false;
        token_ = Token{};
        switch (next) {
            case ' ':
                // The blank is not part of the name, so the token stays unstarted, unlike in the
                // default case.
                stack_ = {IN_TAG, TAG_NAME};
                break;
            case '!':
                stack_ = {LINE_COMMENT};
                out_.book.put('<');
                out_.book.put('!');
                break;
            case '#':
                stack_ = {PASS_BLOCK};
                out_.book.put('<');
                out_.book.put('#');
                break;
            case '<':
                stack_ = {HIDDEN_BLOCK};
                break;
            default:  // whatever the byte, the first of the name
                token_.append(static_cast<char>(next));
                stack_ = {IN_TAG, TAG_NAME};
                break;
        }
        return true;
    }

    void store_attribute_name() {
        // Checked before the slot is used, so one attribute too many fails at its name, without
        // waiting for its value.
        if (tag_.count == kMaxAttributes) throw ConversionError(Failure::MalformedBook);
        tag_.attributes[tag_.count].name.assign(token_.take(kMaxNameBytes));
    }

    void close_tag() {
        dispatch_tag(tag_, out_);
        // The name needs no reset, as the next tag overwrites it before it is dispatched.
        tag_.count = 0;
        stack_.pop_back();
    }

    void report_left_open() {
        // The bottom of the stack tells which kind of markup is open, the top how far it got. A
        // line comment may end with the book, so it is not reported.
        switch (stack_.front()) {
            case LINE_COMMENT:
                return;
            case PASS_BLOCK:
                return out_.observer->left_open(OpenMarkup::PASS_THROUGH, "");
            case HIDDEN_BLOCK:
                return out_.observer->left_open(OpenMarkup::HIDDEN_BLOCK, "");
            default: {
                // A name still being read is in the token; tag_ would give the previous tag's
                // name.
                const std::string name = top() == TAG_NAME ? token_.kept.substr(0, kTokenBytes)
                                                           : std::string(tag_.name.view());
                return out_.observer->left_open(OpenMarkup::TAG, name);
            }
        }
    }

    std::string_view book_;
    std::size_t at_ = 0;         // bytes of the book taken
    std::size_t markup_at_ = 0;  // where the last markup began
    ConversionOutput& out_;
    std::vector<State> stack_;
    Token token_;
    TagRecord tag_;
};

}  // namespace

MemoryConversion reference_conversion(std::string_view book, ConversionObserver* observer) {
    StringSink converted, trace;
    MemoryConversion result;
    {
        TextWriter book_writer(converted, 4096);
        TextWriter trace_writer(trace, 4096);
        ConversionOutput out{book_writer, trace_writer, observer};
        try {
            ReferenceScanner(book, out).run();
        } catch (const ConversionError& error) {
            result.failure = error.failure();
        }
        // Reached after a failure too, so the output up to it can be compared.
        book_writer.flush();
        trace_writer.flush();
    }
    result.book = std::move(converted.bytes);
    result.trace = std::move(trace.bytes);
    return result;
}

}  // namespace bookconv::testing
