/*
 * Splits and joins paths by their characters alone, without asking the system. root_length()
 * decides where the root stops, and folder_of(), name_of() and join_path() build on its answer, so
 * that a separator inside a root is not taken for one between names. The Windows forms are tried
 * from the longest prefix to the shortest, since "\\?\" would also pass for the start of a share.
 */
#include "cli/system/path_text.hpp"

namespace bookconv::cli {
namespace {

#if defined(_WIN32)

bool is_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The end of the next name from `from`, and past the separator after it.
std::size_t past_name(std::string_view path, std::size_t from) {
    // Without a separator the name runs to the end: "\\server" from 2 gives 8, and a second call
    // from 8 stays there.
    const std::size_t end = path.find_first_of(kPathSeparators, from);
    return end == std::string_view::npos ? path.size() : end + 1;
}

bool starts_without_case(std::string_view path, std::size_t at, std::string_view prefix) {
    if (path.size() < at + prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = path[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // A backslash in `prefix` matches either separator; its letters must be capitals, as `c`
        // is raised before they are compared.
        if (prefix[i] == '\\' ? !is_path_separator(c) : c != prefix[i]) return false;
    }
    return true;
}

#endif

}  // namespace

std::size_t root_length(std::string_view path) {
#if defined(_WIN32)
    if (path.size() >= 4 && is_path_separator(path[0]) && is_path_separator(path[1]) &&
        (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
        // The long form and the device form: a drive, a share, or a device
        // (a volume, a pipe) by its name.
        if (starts_without_case(path, 4, "UNC\\")) return past_name(path, past_name(path, 8));
        // Counted in the whole path: "\\?\C:\a" has its drive at 4 and 5 and a separator at 6, so
        // its root is 7 long.
        if (is_drive(path.substr(4))) return path.size() > 6 && is_path_separator(path[6]) ? 7 : 6;
        return past_name(path, 4);
    }
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]))
        return past_name(path, past_name(path, 2));  // \\server\share\ .
    if (is_drive(path)) return path.size() > 2 && is_path_separator(path[2]) ? 3 : 2;
#endif
    return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

std::string folder_of(std::string_view path) {
    const std::size_t root = root_length(path);
    const std::size_t slash = path.find_last_of(kPathSeparators);
    // In "/a" the slash is at 0 and the root is 1 long, so the folder is the root itself.
    if (slash == std::string_view::npos || slash < root) {
        return root == 0 ? std::string(".") : std::string(path.substr(0, root));
    }
    return std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
    const std::size_t root = root_length(path);
    const std::size_t slash = path.find_last_of(kPathSeparators);
    const std::size_t start = slash == std::string_view::npos || slash < root ? root : slash + 1;
    return std::string(path.substr(start));
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // On POSIX root_length() is 0 for "C:", an ordinary name there, which does get a separator.
    const bool drive_alone = path.size() == 2 && path[1] == ':' && root_length(path) == 2;
    if (!path.empty() && !is_path_separator(path.back()) && !drive_alone) path += kPathSeparator;
    path += name;
    return path;
}

}  // namespace bookconv::cli
