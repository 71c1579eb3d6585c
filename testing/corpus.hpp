// The fuzzing corpus and the inputs that once broke a property, as the tests
// replay them: every file of the folders named in `folders` (separated by ':',
// a folder that is not there passed over), but for hidden ones, sorted.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace bookconv::testing {

std::vector<std::filesystem::path> corpus_books(std::string_view folders);

}  // namespace bookconv::testing
