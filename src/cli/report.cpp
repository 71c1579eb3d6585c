#include "cli/report.hpp"

#include <iconv.h>

#include <cerrno>

#include "cli/console.hpp"
#include "common/byte_string.hpp"
#include "common/failure.hpp"

namespace bookconv::cli {
namespace {

using nlohmann::json;

// One conversion descriptor per direction and thread, opened once: a report
// decodes every name and value of every resource tag.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return cd_;
    }

  private:
    iconv_t cd_;
};

// Converts all of `in` with `converter`, or fails at the first byte it cannot.
bool convert_exactly(Converter& converter, std::string_view in, std::string& out) {
    if (!converter.valid()) return false;
    iconv_t cd = converter.get();
    std::string input(in);
    char* inp = input.data();
    std::size_t inleft = input.size();
    bool complete = true;
    char chunk[1024];
    while (inleft > 0) {
        char* outp = chunk;
        std::size_t outleft = sizeof chunk;
        const std::size_t done = ::iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(chunk, static_cast<std::size_t>(outp - chunk));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            complete = false;
            break;
        }
    }
    return complete;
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
    thread_local Converter decoding("UTF-8", "CP932"), encoding("CP932", "UTF-8");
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
