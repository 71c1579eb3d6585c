#include "scan/scanner.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/byte_scan.hpp"
#include "common/tag_record.hpp"
#include "scan/grammar.hpp"
#include "scan/normalised_tag.hpp"
#include "scan/scan_state.hpp"
#include "tags/vocabulary.hpp"

namespace bookconv {
namespace {

using namespace grammar;
using scan_state::StateStack;
using scan_state::Token;

// The runs of the states that hold long stretches of bytes (comment lines,
// blocks, values) are found 16 bytes at a time: each ends at a byte that the
// table does not take into the run, or where the reader must step in.
using CommentRunStops = ByteSet<'<', '\n', '\r', kEndOfFileByte>;
using PassRunStops = ByteSet<'<', '#', '\r', kEndOfFileByte>;
using HiddenRunStops = ByteSet<'>', '\r', kEndOfFileByte>;
using ValueRunStops = ByteSet<'"', '=', '\r', kEndOfFileByte>;

template <typename Stops>
constexpr bool stops_follow_the_table(State state) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool in_run = kContinuesRun[state][byte] && c != '\r' && c != kEndOfFileByte;
        if (in_run == Stops::contains(c)) return false;
    }
    return true;
}
static_assert(stops_follow_the_table<CommentRunStops>(LINE_COMMENT) &&
                  stops_follow_the_table<PassRunStops>(PASS_BLOCK) &&
                  stops_follow_the_table<HiddenRunStops>(HIDDEN_BLOCK) &&
                  stops_follow_the_table<ValueRunStops>(VALUE),
              "the run stops of these states are those of the state table");

// What a book broke, for the message of a malformed book.
constexpr const char* kTagNameTooLong = "tag name longer than 49 bytes";
constexpr const char* kNameTooLong = "attribute name longer than 49 bytes";
constexpr const char* kValueTooLong = "value longer than 199 bytes";
static_assert(kMaxNameBytes == 49 && kMaxValueBytes == 199, "the texts name the limits");

class Scanner {
  public:
    Scanner(TextReader& book, ConversionOutput& out, ScanMode mode, ScanState&& state)
        : book_(book),
          out_(out),
          observer_(out.observer),
          fast_(mode == ScanMode::FAST),
          stack_(state.stack),
          token_(state.token),
          tag_(state.tag),
          memo_(std::move(state.memo)) {
        if (observer_ != nullptr) book_.count_lines();
    }

    ScanEnd run() {
        bool in_text;
        try {
            in_text = scan();
        } catch (ConversionError& error) {
            // The byte just taken is where the book broke the rule.
            if (error.failure() == Failure::MalformedBook) error.set_offset(book_.offset() - 1);
            throw;
        }
        if (book_.met_end_byte()) return ScanEnd::END_BYTE;
        return in_text ? ScanEnd::TEXT : ScanEnd::MARKUP;
    }

    // The book has ended: the observer hears of markup left open.
    void finish() {
        if (observer_ != nullptr && !stack_.empty()) report_left_open();
    }

    // What the next scan goes on from.
    void leave(ScanState& state) {
        state.stack = stack_;
        state.token = token_;
        state.tag = tag_;
        state.memo = std::move(memo_);
    }

  private:
    // Returns whether the text ended in running text, with no markup open.
    bool scan() {
        for (;;) {
            if (stack_.empty()) {
                // Running text goes through in bulk, up to kMarkupStart; from
                // there the table (its TEXT row) or the fast path takes over.
                if (!book_.copy_text(out_.book)) return true;
                if (observer_ != nullptr) markup_began();
                if (fast_ && take_normalised_tag()) continue;
                if (!step(kMarkupStart)) return false;
                continue;
            }
            const int byte = book_.get();
            if (byte == kEndOfText) return false;
            if (!step(static_cast<char>(byte))) return false;
        }
    }

    // Where the markup just opened begins, for the report.
    void markup_began() {
        markup_offset_ = book_.offset() - 1;
        observer_->at_line(book_.line());
    }

    void report_left_open() {
        const State bottom = stack_.bottom();
        switch (bottom) {
            case LINE_COMMENT:
                return;  // a comment line may end with the book
            case PASS_BLOCK:
                return observer_->left_open(OpenMarkup::PASS_THROUGH, "");
            case HIDDEN_BLOCK:
                return observer_->left_open(OpenMarkup::HIDDEN_BLOCK, "");
            default:
                return observer_->left_open(
                    OpenMarkup::TAG, stack_.top() == TAG_NAME ? token_.kept() : tag_.name.view());
        }
    }
    // After '<': a tag in the normalised form is taken from the buffer in
    // one go. Returns false, having consumed nothing, for anything else.
    bool take_normalised_tag() {
        const std::string_view ahead = book_.buffered();
        if (const TagMemo::Entry* const found = memo_.find(ahead, observer_ != nullptr)) {
            book_.consume(found->tag_size);
            if (found->short_copies()) {
                out_.book.write_short_as_is<TagMemo::kShortCopyBytes>(found->book(),
                                                                      found->book_size);
                if (found->trace_size != 0)
                    out_.trace.write_short_as_is<TagMemo::kShortCopyBytes>(found->trace(),
                                                                           found->trace_size);
            } else {
                out_.book.write_as_is(found->book(), found->book_size);
                out_.trace.write_as_is(found->trace(), found->trace_size);
            }
            return true;
        }
        NormalisedTag tag;
        if (!read_normalised_tag(ahead, tag)) return false;
        book_.consume(tag.length);
        const std::string_view bytes = ahead.substr(0, tag.length);
        const TagKind kind = classify_tag(tag.items.name.view());
        if (observer_ == nullptr && handling_of(kind) == Handling::RESOURCE) {
            retarget(kind, bytes, tag.items);
        } else if (dispatch_normalised(kind, bytes, tag.items, tag_, out_)) {
            memo_.remember_as_read(bytes);
        }
        tag_.count = 0;
        return true;
    }

    // A resource tag read in place, rewritten by the rules and remembered
    // with what it became, when that is still in the writers' buffers.
    void retarget(TagKind kind, std::string_view bytes, const TagView& items) {
        const std::size_t book_mark = out_.book.position();
        const std::size_t trace_mark = out_.trace.position();
        dispatch_normalised(kind, bytes, items, tag_, out_);
        std::string_view book, trace;
        if (out_.book.written_since(book_mark, book) && out_.trace.written_since(trace_mark, trace))
            memo_.remember(bytes, book, trace);
    }

    // Handles one byte in the current state. Returns false when a look-ahead
    // read met the end of the book.
    bool step(char byte) {
        const State state = stack_.top();
        switch (action_of(state, byte)) {
            case OPEN:
                return open();
            case WRITE:
                out_.book.put(byte);
                if (kRunAction[state] == WRITE) out_.book.write(take_run(state));
                break;
            case DROP:
                if (kRunAction[state] == DROP) take_run(state);
                break;
            case APPEND:
                token_.append(byte);
                token_.append(take_run(state));
                break;
            case PUSH_ATTR:
                stack_.push(ATTR_NAME);
                token_.append(byte);
                token_.append(take_run(ATTR_NAME));
                break;
            case END_NAME:
                if (!token_.empty()) {
                    tag_.name.assign(token_.take(kMaxNameBytes, kTagNameTooLong));
                    stack_.pop();
                }
                break;
            case NAME_CLOSE:
                tag_.name.assign(token_.take(kMaxNameBytes, kTagNameTooLong));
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
                tag_.attributes[tag_.count].value.assign(
                    token_.take(kMaxValueBytes, kValueTooLong));
                ++tag_.count;
                stack_.pop();
                break;
            case FAIL:
                throw ConversionError(Failure::MalformedBook, "value without an opening quote");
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

    // The bytes from here on that the state takes in one go.
    std::string_view take_run(State state) {
        switch (state) {
            case LINE_COMMENT:
                return book_.take_run_until<CommentRunStops>();
            case PASS_BLOCK:
                return book_.take_run_until<PassRunStops>();
            case HIDDEN_BLOCK:
                return book_.take_run_until<HiddenRunStops>();
            case VALUE:
                return book_.take_run_until<ValueRunStops>();
            default:
                return book_.take_run(kContinuesRun[state]);
        }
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
        if (next == '>') {
            stack_.pop();
            if (observer_ != nullptr)
                observer_->dropped_hidden_block(book_.offset() - markup_offset_);
        }
        return true;
    }

    void store_attribute_name() {
        if (tag_.count == kMaxAttributes)
            throw ConversionError(Failure::MalformedBook, "an 11th attribute");
        tag_.attributes[tag_.count].name.assign(token_.take(kMaxNameBytes, kNameTooLong));
    }

    void close_tag() {
        dispatch_tag(tag_, out_);
        tag_.count = 0;
        stack_.pop();
    }

    TextReader& book_;
    ConversionOutput& out_;
    ConversionObserver* const observer_;
    std::size_t markup_offset_ = 0;  // where the last markup began, when observed
    const bool fast_;
    StateStack stack_;
    Token token_;
    TagRecord tag_;
    TagMemo memo_;
};

}  // namespace

BookScanner::BookScanner(ScanMode mode) : mode_(mode), state_(std::make_unique<ScanState>()) {}
BookScanner::~BookScanner() = default;

ScanEnd BookScanner::scan(TextReader& book, ConversionOutput& out) {
    Scanner scanner(book, out, mode_, std::move(*state_));
    const ScanEnd end = scanner.run();
    scanner.leave(*state_);
    return end;
}

void scan_book(TextReader& book, ConversionOutput& out, ScanMode mode) {
    Scanner scanner(book, out, mode, ScanState());
    scanner.run();
    scanner.finish();
}

}  // namespace bookconv
