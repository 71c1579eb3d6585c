#include "testing/book_properties.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "scan/scanner.hpp"
#include "testing/in_memory.hpp"
#include "testing/memory_stream.hpp"
#include "testing/recording_observer.hpp"
#include "testing/reference_scan.hpp"

namespace bookconv::testing {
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

bool same(const MemoryConversion& a, const MemoryConversion& b) {
    return a.book == b.book && a.trace == b.trace && a.failure == b.failure;
}

// A conversion with a report observing it: what it wrote, and what it told.
struct Observed {
    MemoryConversion conversion;
    std::vector<std::string> events;
};

Observed observed(std::string_view book, ScanMode mode, StreamSizes sizes = {}) {
    const std::size_t buffer_bytes =
        sizes.buffer_bytes != 0 ? sizes.buffer_bytes
                                : std::clamp<std::size_t>(book.size(), 64, kStreamBufferBytes);
    MemorySource source(book, sizes.read_chunk);
    StringSink converted, trace;
    RecordingObserver observer;
    Observed result;
    result.conversion.failure =
        convert_stream(source, converted, trace, mode, buffer_bytes, &observer);
    result.conversion.book = std::move(converted.bytes);
    result.conversion.trace = std::move(trace.bytes);
    result.events = std::move(observer.events);
    return result;
}

Observed observed_by_reference(std::string_view book) {
    RecordingObserver observer;
    Observed result{reference_conversion(book, &observer), {}};
    result.events = std::move(observer.events);
    return result;
}

// Buffers small enough for tags, runs and lines to be cut where the reader
// refills, and large enough for the fast path and the memo to be tried.
constexpr StreamSizes kCutSizes[] = {{40, std::string_view::npos}, {113, 17}};

}  // namespace

const char* violated_book_property(std::string_view book) {
    // The fast path (tags read in place, the memo of recent tags, resource
    // tags retargeted from their bytes), the state table with its runs taken
    // 16 bytes at a time, and the table applied byte by byte must agree.
    const MemoryConversion first = convert_in_memory(book);
    const MemoryConversion by_table = convert_in_memory(book, ScanMode::TABLE_ONLY);
    if (!same(first, by_table)) return "the fast path and the state table disagree";
    if (!same(by_table, reference_conversion(book)))
        return "the state table and its reading byte by byte disagree";
    for (const StreamSizes& sizes : kCutSizes) {
        if (!same(first, convert_in_memory(book, ScanMode::FAST, sizes)))
            return "the fast path gives another result when the reader refills elsewhere";
    }

    // A report sees the same events, on the same lines, whichever path reads
    // the book, and observing it changes nothing that is written.
    const Observed fast = observed(book, ScanMode::FAST);
    if (!same(fast.conversion, first)) return "observing a conversion changes what it writes";
    const Observed table = observed(book, ScanMode::TABLE_ONLY);
    if (!same(table.conversion, first) || table.events != fast.events)
        return "the fast path and the state table tell a report different things";
    const Observed reference = observed_by_reference(book);
    if (!same(reference.conversion, first) || reference.events != table.events)
        return "the state table and its reading byte by byte tell a report different things";
    const Observed cut = observed(book, ScanMode::FAST, kCutSizes[1]);
    if (!same(cut.conversion, first) || cut.events != fast.events)
        return "a report is told other things when the reader refills elsewhere";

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

}  // namespace bookconv::testing
