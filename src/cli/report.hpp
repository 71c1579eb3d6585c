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

#include "cli/console.hpp"
#include "cli/run_listener.hpp"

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
    void left_open(OpenMarkup what, std::string_view name) override;

    // The book's line of the report, without its line end.
    std::string line_for(const std::string& book, const BookResult& result) const;

  private:
    nlohmann::json entry() const;

    std::size_t line_ = 0;
    nlohmann::json changes_ = nlohmann::json::array();
    nlohmann::json resources_ = nlohmann::json::array();
    nlohmann::json dropped_ = nlohmann::json::array();
};

// The report written to a file, or to standard output ("-").
class ReportFile : public RunListener {
  public:
    // Opens (creates or truncates) the report; nullptr, with the message on
    // `err`, when it cannot be opened.
    static std::unique_ptr<ReportFile> open(const std::string& path, Stream& err);
    ~ReportFile() override;

    std::unique_ptr<ConversionObserver> observe(const BookEntry&) override;
    void book_done(const BookEntry& book, const BookResult& result,
                   ConversionObserver* observed) override;
    // Ends the report with its summary line.
    bool run_done(const Tally& tally) override;

  private:
    ReportFile(const std::string& path, int fd, Stream& err) : path_(path), fd_(fd), err_(err) {}
    void write(const std::string& line);

    std::string path_;
    int fd_;
    Stream& err_;
    bool failed_ = false;
};

}  // namespace bookconv::cli
