// Paths as text: where a path's root ends, the folder and the name of a path,
// and a name joined to a folder, each by the rules of the system the program
// is built for. Nothing here makes a path absolute or asks what it names:
// that is the system's (system_paths.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bookconv::cli {

// What ends a folder's name in a path: a slash, and on Windows a backslash too.
#if defined(_WIN32)
inline constexpr char kPathSeparators[] = "/\\";
// What the program puts between a folder and a name: the system's own.
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparators[] = "/";
inline constexpr char kPathSeparator = '/';
#endif
inline bool is_path_separator(char c) {
    return c == '/' || (sizeof kPathSeparators > 2 && c == '\\');
}

// The length of the root that `path` begins with: "/" on POSIX; on Windows
// "C:\" or "C:" (a drive's current folder), "\" (the current drive's), a
// share's "\\server\share\", and the long and device forms "\\?\C:\",
// "\\?\UNC\server\share\", "\\.\C:\" and "\\.\NAME\". 0 for a relative path.
std::size_t root_length(std::string_view path);

// The folder a path's last name is in ("." when it has none, its root when it
// is right below it: "/", "C:\", "\\server\share\", "C:" for "C:book.txt").
std::string folder_of(std::string_view path);
// The last name of a path (after its last separator, or its root).
std::string name_of(std::string_view path);

// `name` below `folder`, joined with the system's separator, which is not
// doubled when the folder ends in one, nor put after a drive's "C:", which
// names that drive's current folder.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace bookconv::cli
