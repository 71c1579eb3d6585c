// The report a porter checks after a conversion: one JSON object per book (its
// status, every rewrite, every resource tag as written, everything dropped,
// with the lines of the book they stand on) and a final summary, as JSON
// Lines. Texts of the book are decoded from Shift_JIS (CP932) to UTF-8; bytes
// that do not decode, or would not come back the same, are also given in hex.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/conversion_observer.hpp"
#include "driver/convert_book.hpp"

namespace bookconv::cli {

// Sets object[key] to the UTF-8 of `sjis`; when that is not exact, also
// object[key + "_hex"] to its bytes in hex.
void put_text(nlohmann::json& object, const std::string& key, std::string_view sjis);

// What one book's conversion showed, collected as it goes.
class BookReport : public ConversionObserver {
  public:
    void at_line(std::size_t line) override { line_ = line; }
    void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                 std::string_view to) override;
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override;
    void dropped_tag(std::string_view name) override;
    void dropped_hidden_block(std::size_t bytes) override;
    void left_open(std::string_view what, std::string_view name) override;

    // The book's line of the report, without its line end.
    std::string line_for(const std::string& book, const BookResult& result) const;
    // FOLDER\SRC of every resource tag, in the book's bytes.
    const std::vector<std::string>& resource_paths() const { return resource_paths_; }

  private:
    nlohmann::json entry() const;

    std::size_t line_ = 0;
    nlohmann::json changes_ = nlohmann::json::array();
    nlohmann::json resources_ = nlohmann::json::array();
    nlohmann::json dropped_ = nlohmann::json::array();
    std::vector<std::string> resource_paths_;
};

struct Totals {
    unsigned books, converted, unchanged, would_change, failed;
};
// The report's last line, without its line end.
std::string summary_line(const Totals& totals);

}  // namespace bookconv::cli
