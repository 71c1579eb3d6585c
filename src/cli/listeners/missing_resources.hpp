// --assets=DIR: every resource a converted book names, looked up in the new
// edition's data folder. Each one that is not there gets a line on standard
// error, once per book, with the line of the first tag that names it:
//   bookconv: BOOK:LINE: resource not found: FOLDER\SRC
// The resource is the book's own Shift_JIS text, written in the encoding of
// its line like the book's name. A book that failed was not converted, and
// names nothing. The lines are counted for the summary and the exit status.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli/assets/asset_index.hpp"
#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

// The resources of one book's conversion that the data folder does not have,
// each once, in the order of their first lines. Each resource is looked up
// as its tag is written; only what is missing is kept.
class BookResourceCheck : public ConversionObserver {
  public:
    struct Missing {
        std::string resource;  // FOLDER\SRC, or SRC where the tag has no folder
        std::size_t line;      // of the first tag that names it
    };

    explicit BookResourceCheck(const AssetIndex& index) : index_(index) {}

    void at_line(std::size_t line) override { line_ = line; }
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override;
    void changed(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void dropped_tag(std::string_view) override {}
    void dropped_hidden_block(std::size_t) override {}
    void left_open(OpenMarkup, std::string_view) override {}

    const std::deque<Missing>& missing() const { return missing_; }

  private:
    const AssetIndex& index_;
    std::size_t line_ = 0;
    std::deque<Missing> missing_;  // never moved: `named_` views its strings
    std::unordered_set<std::string_view> named_;
    std::string resource_;
};

class MissingResources : public RunListener {
  public:
    // Adds the number of lines written to `lines`.
    MissingResources(Stream& err, const AssetIndex& index, unsigned& lines)
        : err_(err), index_(index), lines_(lines) {}
    std::unique_ptr<ConversionObserver> observe(const BookEntry&) override;
    void book_done(const BookEntry& book, const BookResult& result,
                   ConversionObserver* observed) override;

  private:
    Stream& err_;
    const AssetIndex& index_;
    unsigned& lines_;
};

}  // namespace bookconv::cli
