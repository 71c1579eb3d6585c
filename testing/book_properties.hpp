// Properties every conversion must have, checked by the fuzz target on every
// input it tries and by the tests on every book of the checked-in corpus.
#pragma once

#include <string_view>

namespace bookconv {

// nullptr when the conversion of `book` has every property, otherwise a
// description of the first one it violates.
const char* violated_book_property(std::string_view book);

}  // namespace bookconv
