// The report a porter checks after a conversion: one JSON object per book (its
// status, every rewrite, every resource tag as written, everything dropped,
// with the lines of the book they stand on) and a final summary, as JSON
// Lines, in the order of the list of books. Texts of the book are decoded from
// Shift_JIS (CP932) to UTF-8; bytes that do not decode, or would not come back
// the same, are also given in hex. A book's objects are written as text while
// it is converted, into spills, so that memory does not grow with the book.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/assets/asset_index.hpp"
#include "cli/listeners/missing_resources.hpp"
#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"
#include "cli/system/output_file.hpp"
#include "cli/system/spill.hpp"

namespace bookconv::cli {

// What one book's conversion showed, as the text of the report's arrays.
class BookReport : public ConversionObserver {
  public:
    // With `assets` (--assets), the resources that are not there as well.
    explicit BookReport(SpillFile& spill, const AssetIndex* assets = nullptr)
        : changes_(spill), resources_(spill), dropped_(spill) {
        if (assets != nullptr) check_.emplace(*assets);
    }

    void at_line(std::size_t line) override {
        line_ = line;
        if (check_) check_->at_line(line);
    }
    void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                 std::string_view to) override;
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override;
    void dropped_tag(std::string_view name) override;
    void dropped_hidden_block(std::size_t bytes) override;
    void left_open(OpenMarkup what, std::string_view name) override;

    // The book's line of the report, with its line end, to `out`.
    void write_line(const std::string& book, const BookResult& result, ByteSink& out);

  private:
    // One array of the report: its objects, separated by commas.
    struct Array {
        explicit Array(SpillFile& spill) : items(spill) {}
        Spill items;
        bool empty = true;
    };
    void add(Array& array, const std::string& object);
    void write_array(std::string_view key, Array& array, ByteSink& out);

    std::size_t line_ = 0;
    Array changes_, resources_, dropped_;
    std::optional<BookResourceCheck> check_;
};

// The report written to a file, or to standard output ("-").
class ReportFile : public RunListener {
  public:
    // Opens (makes, or empties) the report. Returns nullptr, with `problem` set
    // to why, when it cannot be opened, or when a held signal ended the wait
    // for a FIFO's reader (`problem` empty then).
    static std::unique_ptr<ReportFile> open(const std::string& path, std::string& problem);

    std::unique_ptr<ConversionObserver> observe(const BookEntry&) override;
    void book_done(const BookEntry& book, const BookResult& result,
                   ConversionObserver* observed) override;
    // Ends the report with its summary line; false, with a message, when
    // something could not be written.
    bool run_done(const Tally& tally) override;
    // The lines of the books told of so far are written before the run ends:
    // a book already replaced is in the report.
    void run_ended_by_signal() override { file_.flush(); }

    void set_messages(Stream& err) { err_ = &err; }
    // Each book's object names the resources that `assets` does not have.
    void set_assets(const AssetIndex& assets) { assets_ = &assets; }
    const FileHandle& file() const { return file_.handle(); }
    // Empties a report that is a regular file, once it is known to be the
    // run's own.
    void begin() { file_.truncate_regular_file(); }

  private:
    explicit ReportFile(std::string path) : path_(std::move(path)) {}

    std::string path_;
    OutputFile file_;
    SpillFile spill_;
    Stream* err_ = nullptr;
    const AssetIndex* assets_ = nullptr;
};

}  // namespace bookconv::cli
