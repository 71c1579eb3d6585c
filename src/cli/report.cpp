/*
 * Collects what happens during one book's conversion as JSON values in memory, then writes them as
 * one line per book and a summary line at the end. Each event starts from entry(), which stamps it
 * with the line last given to at_line(), and is appended to one of three arrays that line_for()
 * puts into the book's object. ReportFile writes each line straight to its descriptor and only
 * notes a failure; run_done() closes the file and reports it, so it has to come last.
 */
#include "cli/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "cli/cp932.hpp"
#include "common/byte_string.hpp"
#include "common/failure.hpp"
#include "driver/posix_file.hpp"

namespace bookconv::cli {
namespace {

using nlohmann::json;

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        // The cast keeps a byte of 0x80 or more from becoming a negative index where char is
        // signed: 0x83 gives "83".
        hex += kDigits[static_cast<unsigned char>(byte) >> 4];
        hex += kDigits[static_cast<unsigned char>(byte) & 0xF];
    }
    return hex;
}

const char* status_name(BookOutcome outcome) {
    switch (outcome) {
        case BookOutcome::CONVERTED:
            return "converted";
        case BookOutcome::UNCHANGED:
            return "unchanged";
        case BookOutcome::WOULD_CHANGE:
            return "would-change";
        case BookOutcome::FAILED:
        // The report has no status of its own for an interrupted book; it reads "failed".
        case BookOutcome::INTERRUPTED:
            break;
    }
    return "failed";
}

}  // namespace

// Tries the cheapest form first: ASCII as it stands, then a decoding that gives the same bytes
// back, and last a readable decoding with the original bytes in hex. A reader can therefore take a
// key without its "_hex" partner as exact.
void put_text(json& object, const std::string& key, std::string_view sjis) {
    // ASCII is the same in both encodings (CP932 keeps 0x5C a backslash).
    if (is_ascii(sjis)) {
        object[key] = std::string(sjis);
        return;
    }
    std::string utf8;
    if (exact_utf8(sjis, utf8)) {
        object[key] = utf8;
        return;
    }
    std::string readable;
    append_utf8(sjis, readable);
    object[key] = readable;
    object[key + "_hex"] = hex_of(sjis);
}

// An object, not an array: a braced list of pairs that start with a string becomes {"line": 12}.
json BookReport::entry() const {
    return json{{"line", line_}};
}

void BookReport::changed(std::string_view tag, std::string_view attribute, std::string_view from,
                         std::string_view to) {
    json change = entry();
    put_text(change, "tag", tag);
    put_text(change, "attribute", attribute);
    put_text(change, "from", from);
    put_text(change, "to", to);
    changes_.push_back(std::move(change));
}

void BookReport::resource(std::string_view tag, std::string_view folder, std::string_view source) {
    json found = entry();
    put_text(found, "tag", tag);
    put_text(found, "folder", folder);
    put_text(found, "src", source);
    resources_.push_back(std::move(found));
}

void BookReport::dropped_tag(std::string_view name) {
    json dropped = entry();
    dropped["what"] = "unknown tag";
    put_text(dropped, "tag", name);
    dropped_.push_back(std::move(dropped));
}

void BookReport::dropped_hidden_block(std::size_t bytes) {
    json dropped = entry();
    dropped["what"] = "hidden block";
    dropped["bytes"] = bytes;
    dropped_.push_back(std::move(dropped));
}

// The name is used only for a tag; for the other two kinds it is ignored.
void BookReport::left_open(OpenMarkup what, std::string_view name) {
    json dropped = entry();
    switch (what) {
        case OpenMarkup::TAG:
            dropped["what"] = "tag left open";
            put_text(dropped, "tag", name);
            break;
        case OpenMarkup::PASS_THROUGH:
            dropped["what"] = "pass-through left open";
            break;
        case OpenMarkup::HIDDEN_BLOCK:
            dropped["what"] = "hidden block left open";
            break;
    }
    dropped_.push_back(std::move(dropped));
}

// Copies the three arrays and changes nothing in the report. The json type keeps its keys sorted,
// so the order of the assignments below does not show in the output: "book" comes first and
// "changes" next.
std::string BookReport::line_for(const std::string& book, const BookResult& result) const {
    // Starts as null and becomes an object at the first assignment by key.
    json line;
    line["book"] = book;
    line["status"] = status_name(result.outcome);
    if (result.outcome == BookOutcome::FAILED) {
        put_text(line, "message", failure_message(result.failure));
        // The work file is named only for a failed book that has one, so a reader must not expect
        // the key.
        if (!result.work_file.empty()) line["work_file"] = result.work_file;
    }
    line["changes"] = changes_;
    line["resources"] = resources_;
    line["dropped"] = dropped_;
    // A file name that is not UTF-8 is shown with U+FFFD; JSON must be text.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unique_ptr<ReportFile> ReportFile::open(const std::string& path, Stream& err) {
    // The constructor is private, so make_unique cannot be used here. Standard output is taken as
    // it is, neither opened nor emptied.
    if (path == "-") return std::unique_ptr<ReportFile>(new ReportFile(path, STDOUT_FILENO, err));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        write_book_line(err, path, failure_message(Failure::CannotWrite), true);
        return nullptr;
    }
    return std::unique_ptr<ReportFile>(new ReportFile(path, fd, err));
}

// Closes the file only when run_done() did not get to it, as run_done() leaves -1 behind. An error
// from this close goes unreported.
ReportFile::~ReportFile() {
    if (fd_ != STDOUT_FILENO && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ConversionObserver> ReportFile::observe(const BookEntry&) {
    return std::make_unique<BookReport>();
}

void ReportFile::write(const std::string& line) {
    const std::string text = line + "\n";
    // A failure is kept for run_done(), and later lines are still tried, so one bad write gives
    // one message at the end and not one for each book.
    if (!write_all(fd_, text.data(), text.size())) failed_ = true;
}

void ReportFile::book_done(const BookEntry& book, const BookResult& result,
                           ConversionObserver* observed) {
    // The cast relies on `observed` being the object that observe() made for this book; it must
    // not be null.
    write(static_cast<BookReport*>(observed)->line_for(book.path, result));
}

bool ReportFile::run_done(const Tally& tally) {
    const json summary = {{"summary",
                           {{"books", tally.books()},
                            {"converted", tally.converted},
                            {"unchanged", tally.unchanged},
                            {"would_change", tally.would_change},
                            {"failed", tally.failed}}}};
    write(summary.dump());
    // A delayed write error may show only at close, so its result counts as well. The exchange
    // sets fd_ to -1 before the result is known, which keeps the destructor from closing the same
    // number twice.
    if (fd_ != STDOUT_FILENO && ::close(std::exchange(fd_, -1)) != 0) failed_ = true;
    if (failed_) write_book_line(err_, path_, failure_message(Failure::CannotWrite), true);
    return !failed_;
}

}  // namespace bookconv::cli
