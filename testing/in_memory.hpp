// Conversions without files, for the tests, the fuzz target and the
// benchmarks: the same core the program runs, wired to buffers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "common/text_stream.hpp"
#include "scan/scanner.hpp"

namespace bookconv::testing {

struct StreamSizes {
    // The reader's and both writers' buffers; 0 chooses as the program does
    // (kStreamBufferBytes), but never more than the book, so that small books
    // convert by the million when fuzzing.
    std::size_t buffer_bytes = 0;
    // At most this many bytes per read of the book, to cut it at every point
    // where the reader refills.
    std::size_t read_chunk = std::string_view::npos;
};

// Converts what `book` delivers into `converted` and `trace`, flushing both
// writers even after a failure (as the program keeps the output so far in its
// work file). Returns the failure that stopped the conversion, if any.
std::optional<Failure> convert_stream(ByteSource& book, ByteSink& converted, ByteSink& trace,
                                      ScanMode mode, std::size_t buffer_bytes,
                                      ConversionObserver* observer = nullptr);

// The conversion of a book held in memory.
struct MemoryConversion {
    std::string book;   // the converted text, line ends as written to a file
    std::string trace;  // what standard output would receive
    std::optional<Failure> failure;
};
MemoryConversion convert_in_memory(std::string_view book, ScanMode mode = ScanMode::FAST,
                                   StreamSizes sizes = {});

}  // namespace bookconv::testing
