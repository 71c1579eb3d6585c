// Properties every conversion must have, checked by the fuzz targets on every
// input they try and by the tests on every book of the checked-in corpus and
// on generated books.
#pragma once

#include <string_view>

namespace bookconv::testing {

// nullptr when the conversion of `book` has every property, otherwise a
// description of the first one it violates.
const char* violated_book_property(std::string_view book);

}  // namespace bookconv::testing
