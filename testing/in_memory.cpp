/*
 * Runs scan_book over a byte source and collects what it writes, with a failure returned as a
 * value instead of thrown. The memory form wraps a view and two string sinks around the stream
 * form, then moves the collected bytes into the result.
 */
#include "testing/in_memory.hpp"

#include <algorithm>

#include "testing/memory_stream.hpp"

namespace bookconv::testing {

std::optional<Failure> convert_stream(ByteSource& book, ByteSink& converted, ByteSink& trace,
                                      ScanMode mode, std::size_t buffer_bytes,
                                      ConversionObserver* observer) {
    TextReader reader(book, buffer_bytes);
    TextWriter book_writer(converted, buffer_bytes);
    TextWriter trace_writer(trace, buffer_bytes);
    ConversionOutput out{book_writer, trace_writer, observer};
    std::optional<Failure> failure;
    try {
        scan_book(reader, out, mode);
    } catch (const ConversionError& error) {
        failure = error.failure();
    }
    // The flushes stand outside the try, so text still buffered when scan_book threw reaches the
    // sinks too.
    book_writer.flush();
    trace_writer.flush();
    return failure;
}

MemoryConversion convert_in_memory(std::string_view book, ScanMode mode, StreamSizes sizes) {
    // With sizes.buffer_bytes at 0, a 10-byte book gets 64 bytes and a 5000-byte one 5000, up to
    // kStreamBufferBytes.
    const std::size_t buffer_bytes =
        sizes.buffer_bytes != 0 ? sizes.buffer_bytes
                                : std::clamp<std::size_t>(book.size(), 64, kStreamBufferBytes);
    MemorySource source(book, sizes.read_chunk);
    StringSink converted, trace;
    MemoryConversion result;
    result.failure = convert_stream(source, converted, trace, mode, buffer_bytes);
    result.book = std::move(converted.bytes);
    result.trace = std::move(trace.bytes);
    return result;
}

}  // namespace bookconv::testing
