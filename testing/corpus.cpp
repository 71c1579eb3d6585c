/*
 * Cuts a colon-separated list into folders and gathers the regular files directly inside them,
 * without descending into subfolders.
 */
#include "testing/corpus.hpp"

#include <algorithm>
#include <string>

namespace bookconv::testing {

std::vector<std::filesystem::path> corpus_books(std::string_view folders) {
    namespace fs = std::filesystem;
    std::vector<fs::path> books;
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const fs::path folder(std::string(folders.substr(0, end)));
        // The last folder has no ':' after it, so the clamp matters: "a:b" loses 2 bytes, then 1.
        folders.remove_prefix(std::min(end + 1, folders.size()));
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                books.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified.
    std::sort(books.begin(), books.end());
    return books;
}

}  // namespace bookconv::testing
