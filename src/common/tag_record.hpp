// The tag being read: its name and its attributes, exactly as the book spelled them.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace bookconv {

// Fixed capacities of the book format. A tag that does not fit them cannot be
// written back faithfully, so the conversion stops instead of truncating.
inline constexpr std::size_t kMaxNameBytes = 49;    // tag name or attribute name
inline constexpr std::size_t kMaxValueBytes = 199;  // attribute value
inline constexpr std::size_t kMaxAttributes = 10;   // attributes in one tag

// A byte string of at most N bytes, stored NUL-terminated like the book's own
// strings, with its length kept so that nobody has to count it again.
template <std::size_t N>
class FixedString {
  public:
    static constexpr std::size_t capacity = N;

    // The caller guarantees bytes.size() <= N.
    void assign(std::string_view bytes) {
        std::memcpy(data_.data(), bytes.data(), bytes.size());
        size_ = bytes.size();
        data_[size_] = '\0';
    }
    std::string_view view() const { return {data_.data(), size_}; }
    std::size_t size() const { return size_; }

    // In-place editing of a same-length copy (the rewriting rules fold and patch).
    char* data() { return data_.data(); }

  private:
    std::array<char, N + 1> data_{};
    std::size_t size_ = 0;
};

using NameString = FixedString<kMaxNameBytes>;
using ValueString = FixedString<kMaxValueBytes>;

struct Attribute {
    NameString name;
    ValueString value;
};

// One record serves the whole run: the scanner fills it, the rewriting rules
// edit it, the emitter writes it, and the attribute count is reset after each tag.
struct TagRecord {
    NameString name;
    std::array<Attribute, kMaxAttributes> attributes;
    std::size_t count = 0;
};

// A tag seen where it stands, without a copy: views of its name and items in
// the bytes that hold them (the reader's buffer, or a record). Trivial, so that
// one costs nothing to set up per tag.
struct TagView {
    struct Item {
        const char* data;
        std::size_t size;
        std::string_view view() const { return {data, size}; }
    };
    Item name;
    Item names[kMaxAttributes];
    Item values[kMaxAttributes];
    std::size_t count;
};

inline TagView::Item item_of(std::string_view bytes) {
    return {bytes.data(), bytes.size()};
}

inline TagView view_of(const TagRecord& tag) {
    TagView view;
    view.name = item_of(tag.name.view());
    for (std::size_t i = 0; i < tag.count; ++i) {
        view.names[i] = item_of(tag.attributes[i].name.view());
        view.values[i] = item_of(tag.attributes[i].value.view());
    }
    view.count = tag.count;
    return view;
}

}  // namespace bookconv
