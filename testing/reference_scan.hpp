// A second reading of books, to hold the scanner against: the state table
// (scan/grammar.hpp) applied one byte at a time to the bytes of the book, with
// the line-end conventions applied one byte at a time too. No run is taken in
// bulk, no byte set is scanned 16 bytes at a time, no tag is read from a
// buffer or remembered, no line is counted ahead: everything the scanner and
// the text streams do to be fast is left out. Complete tags are handed to
// dispatch_tag, as the state table's own path does, and line numbers and sizes
// for an observer are counted here from the bytes themselves.
#pragma once

#include <string_view>

#include "common/conversion_observer.hpp"
#include "testing/in_memory.hpp"

namespace bookconv::testing {

MemoryConversion reference_conversion(std::string_view book,
                                      ConversionObserver* observer = nullptr);

}  // namespace bookconv::testing
