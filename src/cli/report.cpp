#include "cli/report.hpp"

#include "cli/console.hpp"
#include "common/byte_string.hpp"
#include "common/failure.hpp"

namespace bookconv::cli {
namespace {

using nlohmann::json;

// Converts all of `in`, or fails at the first byte it cannot.
bool convert_exactly(Iconv& converter, std::string_view in, std::string& out) {
    return converter.valid() && converter.convert(in, out).error == 0;
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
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
        case BookOutcome::INTERRUPTED:
            break;
    }
    return "failed";
}

}  // namespace

void put_text(json& object, const std::string& key, std::string_view sjis) {
    // ASCII is the same in both encodings (CP932 keeps 0x5C a backslash).
    if (is_ascii(sjis)) {
        object[key] = std::string(sjis);
        return;
    }
    // Opened once per thread: a report decodes every text of every resource tag.
    thread_local Iconv decoding("UTF-8", "CP932"), encoding("CP932", "UTF-8");
    std::string utf8, back;
    const bool exact = convert_exactly(decoding, sjis, utf8) &&
                       convert_exactly(encoding, utf8, back) && back == sjis;
    if (exact) {
        object[key] = utf8;
        return;
    }
    std::string readable;
    Utf8Decoder decoder;
    decoder.decode(sjis, readable);
    decoder.finish(readable);
    object[key] = readable;
    object[key + "_hex"] = hex_of(sjis);
}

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
    std::string path(folder);
    if (!path.empty()) path += '\\';
    path += source;
    resource_paths_.push_back(std::move(path));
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

void BookReport::left_open(std::string_view what, std::string_view name) {
    json dropped = entry();
    dropped["what"] = std::string(what) + " left open";
    if (what == "tag") put_text(dropped, "tag", name);
    dropped_.push_back(std::move(dropped));
}

std::string BookReport::line_for(const std::string& book, const BookResult& result) const {
    json line;
    line["book"] = book;
    line["status"] = status_name(result.outcome);
    if (result.outcome == BookOutcome::FAILED) {
        put_text(line, "message", failure_message(result.failure));
        if (!result.work_file.empty()) line["work_file"] = result.work_file;
    }
    line["changes"] = changes_;
    line["resources"] = resources_;
    line["dropped"] = dropped_;
    // A file name that is not UTF-8 is shown with U+FFFD; JSON must be text.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string summary_line(const Totals& totals) {
    const json summary = {{"summary",
                           {{"books", totals.books},
                            {"converted", totals.converted},
                            {"unchanged", totals.unchanged},
                            {"would_change", totals.would_change},
                            {"failed", totals.failed}}}};
    return summary.dump();
}

}  // namespace bookconv::cli
