// Books made to reach the corners of the scanner: long runs of text, comment
// lines, pass-through and hidden blocks with line feeds at every offset of a
// 16-byte block; tags in the normalised form (read in place by the fast path)
// and in every other form, resource tags of every kind with values their rules
// change, odd, empty, overlong names and values holding the bytes the grammar
// cares about; tags repeated, as read or with one small difference, with
// enough bytes after them for the recent-tags memo to look them up.
//
// The choices come from a seeded generator (the tests: the same book for the
// same seed, on every platform) or from a fuzzer's input, which then steers
// the structure instead of single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bookconv::testing {

class Choices {
  public:
    virtual ~Choices() = default;
    // A number from 0 to bound - 1 (bound > 0).
    virtual std::size_t below(std::size_t bound) = 0;
    // Whether the choices have run out (a fuzzer's input was used up).
    virtual bool exhausted() const { return false; }
};

// splitmix64, reduced without a bias worth the name: the same numbers from the
// same seed everywhere, unlike the distributions of the standard library.
class SeededChoices : public Choices {
  public:
    explicit SeededChoices(std::uint64_t seed) : state_(seed) {}
    std::size_t below(std::size_t bound) override;

  private:
    std::uint64_t state_;
};

// The bytes of a fuzzer's input, one or two per choice; zeros once they run out.
class InputChoices : public Choices {
  public:
    explicit InputChoices(std::string_view input) : input_(input) {}
    std::size_t below(std::size_t bound) override;
    bool exhausted() const override { return input_.empty(); }

  private:
    std::string_view input_;
};

// A book of about `bytes` bytes at most (less when the choices run out).
std::string generated_book(Choices& choices, std::size_t bytes);
// The book of a seed, as the corpus tests replay them.
std::string generated_book(std::uint64_t seed, std::size_t bytes = 6000);

}  // namespace bookconv::testing
