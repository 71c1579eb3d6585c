/*
 * Turns each conversion event into JSON text at once and keeps it in a spill, so that a book's
 * line can be put together when its turn comes. The events fill three arrays, which write_line()
 * replays between the other fields in the order of the key names. ReportFile makes one BookReport
 * per book, all on its one spill file, and sends the finished lines to its output file. The run
 * ends with run_done(), which adds the summary and closes the file.
 */
#include "cli/report/report.hpp"

#include <cstring>

#include "cli/listeners/encoding_warning.hpp"
#include "cli/report/json_text.hpp"
#include "common/failure.hpp"

namespace bookconv::cli {
namespace {

// The report's status of a book.
const char* status_name(BookOutcome outcome) {
    switch (outcome) {
        case BookOutcome::CONVERTED:
            return "converted";
        case BookOutcome::UNCHANGED:
            return "unchanged";
        case BookOutcome::WOULD_CHANGE:
            return "would-change";
        case BookOutcome::FAILED:
        // The batch stops telling its listeners at an interrupted book, so this case is not
        // reached from there.
        case BookOutcome::INTERRUPTED:
            break;
    }
    return "failed";
}

void put(ByteSink& out, std::string_view text) {
    out.write(text.data(), text.size());
}

}  // namespace

// The keys of each object come in the order of their names, as they always have.

void BookReport::add(Array& array, const std::string& object) {
    if (!array.empty) array.items.append(",");
    array.items.append(object);
    array.empty = false;
}

// Nothing sorts the keys here, so the calls must stay in the order of the names: attribute, from,
// line, tag, to. A "_hex" field lands right after its own key and keeps that order.
void BookReport::changed(std::string_view tag, std::string_view attribute, std::string_view from,
                         std::string_view to) {
    std::string object = "{";
    append_text_field(object, "attribute", attribute);
    object += ',';
    append_text_field(object, "from", from);
    object += ',';
    append_number_field(object, "line", line_);
    object += ',';
    append_text_field(object, "tag", tag);
    object += ',';
    append_text_field(object, "to", to);
    object += '}';
    add(changes_, object);
}

void BookReport::resource(std::string_view tag, std::string_view folder, std::string_view source) {
    std::string object = "{";
    append_text_field(object, "folder", folder);
    object += ',';
    append_number_field(object, "line", line_);
    object += ',';
    append_text_field(object, "src", source);
    object += ',';
    append_text_field(object, "tag", tag);
    object += '}';
    add(resources_, object);
    // The check gets the original bytes, not the decoded text. It exists only when assets were
    // given, and at_line() has already told it the line.
    if (check_) check_->resource(tag, folder, source);
}

void BookReport::dropped_tag(std::string_view name) {
    std::string object = "{";
    append_number_field(object, "line", line_);
    object += ',';
    append_text_field(object, "tag", name);
    object += ",\"what\":\"unknown tag\"}";
    add(dropped_, object);
}

void BookReport::dropped_hidden_block(std::size_t bytes) {
    std::string object = "{";
    append_number_field(object, "bytes", bytes);
    object += ',';
    append_number_field(object, "line", line_);
    object += ",\"what\":\"hidden block\"}";
    add(dropped_, object);
}

void BookReport::left_open(OpenMarkup what, std::string_view name) {
    std::string object = "{";
    append_number_field(object, "line", line_);
    switch (what) {
        case OpenMarkup::TAG:
            object += ',';
            append_text_field(object, "tag", name);
            object += ",\"what\":\"tag left open\"}";
            break;
        case OpenMarkup::PASS_THROUGH:
            object += ",\"what\":\"pass-through left open\"}";
            break;
        case OpenMarkup::HIDDEN_BLOCK:
            object += ",\"what\":\"hidden block left open\"}";
            break;
    }
    add(dropped_, object);
}

// The leading comma is right only because "book" has been written before any array.
void BookReport::write_array(std::string_view key, Array& array, ByteSink& out) {
    put(out, ",\"");
    put(out, key);
    put(out, "\":[");
    array.items.replay(out);
    put(out, "]");
}

// Writes the object in pieces, since the arrays may be too large to gather in one string. The
// pieces must follow the order of the key names: book, changes, dropped, the optional fields in
// `tail`, resources, status, work_file.
void BookReport::write_line(const std::string& book, const BookResult& result, ByteSink& out) {
    std::string head = "{";
    append_name_field(head, "book", book);
    put(out, head);
    write_array("changes", changes_, out);
    write_array("dropped", dropped_, out);
    std::string tail;
    if (const std::string_view warning = encoding_warning(result.encoding);
        !warning.empty() && result.outcome != BookOutcome::FAILED) {
        tail += ',';
        append_text_field(tail, "encoding_warning", warning);
    }
    if (result.outcome == BookOutcome::FAILED) {
        if (result.line != 0) {
            tail += ',';
            append_number_field(tail, "line", result.line);
        }
        tail += ',';
        append_text_field(tail, "message", failure_message(result.failure));
        if (!result.reason.empty()) {
            tail += ',';
            append_text_field(tail, "reason", result.reason);
        }
    }
    // Shares no book with the failure fields above, so "missing" and "reason" cannot meet in one
    // object. An empty list is still written as [], which tells a reader that the check was made
    // and found nothing.
    if (check_ && result.outcome != BookOutcome::FAILED) {
        tail += ",\"missing\":[";
        for (const BookResourceCheck::Missing& missing : check_->missing()) {
            // Only before the first entry does the text end in '['; after that it ends in the '}'
            // of the entry before.
            if (tail.back() != '[') tail += ',';
            tail += '{';
            append_number_field(tail, "line", missing.line);
            tail += ',';
            append_text_field(tail, "resource", missing.resource);
            tail += '}';
        }
        tail += ']';
    }
    put(out, tail);
    write_array("resources", resources_, out);
    // Assigns and does not append: the earlier fields in `tail` have already gone out.
    tail = ",\"status\":\"";
    tail += status_name(result.outcome);
    tail += '"';
    if (result.outcome == BookOutcome::FAILED && !result.work_file.empty()) {
        tail += ',';
        append_name_field(tail, "work_file", result.work_file);
    }
    // Closes the brace opened in `head`; the line end makes each book one line of JSON Lines.
    tail += "}\n";
    put(out, tail);
}

std::unique_ptr<ReportFile> ReportFile::open(const std::string& path, std::string& problem) {
    std::unique_ptr<ReportFile> report(new ReportFile(path));
    if (path == "-") {
        report->file_.use_standard_output();
        return report;
    }
    std::string reason;
    switch (report->file_.open(path, reason)) {
        case OutputFile::Status::OPEN:
            return report;
        case OutputFile::Status::INTERRUPTED:
            // Clears whatever the caller's string held, because an empty problem is how a signal
            // is told from a failure.
            problem.clear();
            return nullptr;
        case OutputFile::Status::FAILED:
            break;
    }
    problem = "cannot write the report '" + path + "': " + reason;
    return nullptr;
}

// The batch calls this from its worker threads without a lock, so it must not change the
// ReportFile. set_assets() has to come before the first call, or the books are reported without
// the check.
std::unique_ptr<ConversionObserver> ReportFile::observe(const BookEntry&) {
    return std::make_unique<BookReport>(spill_, assets_);
}

void ReportFile::book_done(const BookEntry& book, const BookResult& result,
                           ConversionObserver* observed) {
    // The cast holds because observe() makes nothing but BookReport objects. The batch calls this
    // under its turn lock in list order, so lines of two books cannot mix.
    if (observed != nullptr)
        return static_cast<BookReport*>(observed)->write_line(book.path, result, file_);
    // A book whose observer could not be made (no memory for it): its line
    // without what the observer would have seen.
    BookReport(spill_).write_line(book.path, result, file_);
}

// Follows the last book's line, as nothing can be written after the close. The batch calls it only
// when no signal is pending; otherwise run_ended_by_signal() flushes the lines and there is no
// summary.
bool ReportFile::run_done(const Tally& tally) {
    std::string summary = "{\"summary\":{";
    append_number_field(summary, "books", tally.books());
    summary += ',';
    append_number_field(summary, "converted", tally.converted);
    summary += ',';
    append_number_field(summary, "failed", tally.failed);
    summary += ',';
    append_number_field(summary, "unchanged", tally.unchanged);
    summary += ',';
    append_number_field(summary, "would_change", tally.would_change);
    summary += "}}\n";
    put(file_, summary);
    // The writes above return nothing, so this result is where their failures show. It must come
    // before the message is built.
    const bool written = file_.close();
    // Without set_messages() the failure is not printed, but the false returned still makes the
    // batch exit with its failure status.
    if (!written && err_ != nullptr) {
        err_->write_line({{"bookconv: ", false},
                          {path_ == kStandardStream ? "standard output" : path_, false},
                          {": ", false},
                          {failure_message(Failure::CannotWrite), true},
                          {" (" + file_.failure() + ")", false}});
    }
    return written;
}

}  // namespace bookconv::cli
