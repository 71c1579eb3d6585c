#include "cli/book_list.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/byte_string.hpp"

namespace bookconv::cli {
namespace {
namespace fs = std::filesystem;

bool has_book_extension(std::string_view name) {
    return name.size() >= 4 && equals_folded_upper(name.substr(name.size() - 4), ".TXT");
}

// Appends the books below `folder`; false when the folder cannot be read
// through.
bool add_books_below(const std::string& folder, std::vector<BookEntry>& books) {
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code ignored;
        // symlink_status: a link is a link here, whatever it points to.
        if (entry.symlink_status(ignored).type() != fs::file_type::regular) continue;
        if (has_book_extension(entry.path().filename().string())) {
            found.push_back(entry.path().string());
        }
    }
    if (error) return false;
    std::sort(found.begin(), found.end());  // bytes of the paths, unsigned
    for (std::string& path : found) {
        std::string relative = fs::path(path).lexically_relative(folder).string();
        books.push_back({std::move(path), std::nullopt, std::move(relative)});
    }
    return true;
}

}  // namespace

std::vector<BookEntry> list_books(const std::vector<std::string>& operands, bool recursive) {
    std::vector<BookEntry> books;
    for (const std::string& operand : operands) {
        std::error_code error;
        if (recursive && fs::is_directory(operand, error)) {
            if (!add_books_below(operand, books)) {
                books.push_back({operand, Failure::CannotOpenBook, ""});
            }
        } else {
            books.push_back({operand, std::nullopt, fs::path(operand).filename().string()});
        }
    }
    return books;
}

}  // namespace bookconv::cli
