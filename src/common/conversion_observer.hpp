// What a report learns of a conversion as it goes: every rewrite, every
// resource tag as it is written, everything dropped. The conversion calls an
// observer only when one is given; without one it costs a null check per tag.
#pragma once

#include <cstddef>
#include <string_view>

namespace bookconv {

// Markup that the book left open at its end. (A comment line may end with
// the book: that is no loss, and not reported.)
enum class OpenMarkup { TAG, PASS_THROUGH, HIDDEN_BLOCK };

class ConversionObserver {
  public:
    virtual ~ConversionObserver() = default;

    // The line of the book (1-based, as read) where the next tag, block or
    // item reported begins.
    virtual void at_line(std::size_t line) = 0;

    // A rewriting rule changed an attribute of `tag`; `from` is empty for an
    // attribute that was added. All bytes are the book's own (Shift_JIS).
    virtual void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                         std::string_view to) = 0;
    // A resource tag as it is written back, after its rules; `folder` is
    // empty when it has none.
    virtual void resource(std::string_view tag, std::string_view folder,
                          std::string_view source) = 0;

    // A tag outside the vocabulary, dropped.
    virtual void dropped_tag(std::string_view name) = 0;
    // A hidden block of `bytes` bytes (as read, its markers included), removed.
    virtual void dropped_hidden_block(std::size_t bytes) = 0;
    // The book ended inside markup; a tag's name so far in `name`.
    virtual void left_open(OpenMarkup what, std::string_view name) = 0;
};

}  // namespace bookconv
