#include "testing/book_properties.hpp"

#include <string>

#include "scan/scanner.hpp"
#include "testing/in_memory.hpp"

namespace bookconv {

using testing::convert_in_memory;
using testing::MemoryConversion;
namespace {

// What the text streams make of a book without markup: carriage returns
// dropped, nothing after a 0x1A, line feeds written as CR LF.
std::string line_ends_only(std::string_view book) {
    std::string out;
    for (char c : book) {
        if (c == '\x1a') break;
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Standard output holds nothing but "eletmp : " lines, each ended by CR LF
// (a path that spans a line break continues on the next line).
bool is_trace(std::string_view trace) {
    if (trace.empty()) return true;
    if (!trace.starts_with("eletmp : ") || !trace.ends_with("\r\n")) return false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == '\n' && (i == 0 || trace[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

const char* violated_book_property(std::string_view book) {
    const MemoryConversion first = convert_in_memory(book);
    const MemoryConversion by_table = convert_in_memory(book, ScanMode::TABLE_ONLY);
    if (first.book != by_table.book || first.trace != by_table.trace ||
        first.failure != by_table.failure) {
        return "the fast path and the state table disagree";
    }
    if (first.failure && *first.failure != Failure::MalformedBook) {
        return "a conversion in memory stopped with a failure other than malformed markup";
    }
    if (!is_trace(first.trace)) return "standard output holds something other than trace lines";
    if (book.find('<') == std::string_view::npos &&
        (first.failure || first.book != line_ends_only(book))) {
        return "a book without markup changed beyond its line ends";
    }
    // A NUL ends a stored name or value, so a converted book read back can
    // differ; books without one must be stable under a second conversion.
    if (!first.failure && book.find('\0') == std::string_view::npos) {
        const MemoryConversion second = convert_in_memory(first.book);
        if (second.failure) return "a converted book cannot be converted again";
        if (second.book != first.book) return "converting a converted book changed it";
        if (!second.trace.empty()) return "a converted book still had resources to retarget";
    }
    return nullptr;
}

}  // namespace bookconv
