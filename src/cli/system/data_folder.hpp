// The new edition's data folder as the system shows it: every file below it,
// found once, for the index the books' resources are looked up in. The game
// reads its data through links, so links are followed here (unlike the walk
// of -r, which never writes through one); a folder that is its own ancestor
// (a link back up) is entered once. The POSIX side walks by folder
// descriptor, so that depth does not matter, listing folders on several
// threads; the Windows side by path, with the names the system gives, in
// UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bookconv::cli {

// A file named `name` in the folder that `folders` lead to from the data
// folder (empty: the data folder itself); names are the system's bytes.
using DataFileFound =
    std::function<void(const std::vector<std::string>& folders, std::string_view name)>;

enum class DataFolderWalk {
    DONE,
    FAILED,       // a folder could not be opened or listed: `problem` says which and why
    INTERRUPTED,  // a held signal arrived: the run ends by it
};

// Tells `found` of every file below `root` (links to files included; a link
// that leads nowhere is no file), on the calling thread, in no set order. A
// folder below it that cannot be read fails the walk as the root does: the
// index would lack what it holds (of several, the POSIX side says the first
// by path, whichever of its threads met it first).
DataFolderWalk walk_data_folder(const std::string& root, const DataFileFound& found,
                                std::string& problem);

}  // namespace bookconv::cli
