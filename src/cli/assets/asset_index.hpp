// The new edition's data folder as the books' resources are looked up in it:
// the names below it, read once into an index, compared the way the game's
// platform compares them. A book names a resource in Shift_JIS, with `\` or
// `/` between its folders; on disk the same name may be stored in Shift_JIS
// or, as Linux and Windows keep names, in UTF-8; ASCII letters are the same
// in either case. So every name is held in one form: its Shift_JIS bytes (a
// UTF-8 name encoded in code page 932), ASCII letters in upper case, every
// separator a `\`. Music is named by title: a title names the piece, found
// in its folder as a file of any extension.
//
// Only the index grows, with the data folder; looking a name up keeps
// nothing, and may be done from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/assets/name_set.hpp"

namespace bookconv::cli {

class AssetIndex {
  public:
    // The index of every file below `folder`; nothing, with `problem` said,
    // when a folder cannot be read (or `problem` empty when a held signal
    // ended the walk).
    static std::optional<AssetIndex> read(const std::string& folder, std::string& problem);

    AssetIndex() = default;
    // A file at `path` below the data folder: names as the system has them
    // (UTF-8 or not), folders separated by '/'.
    void add_file(std::string_view path);

    // Whether the resource a tag names is there. `resource` is FOLDER\SRC as
    // the book names it after its conversion (SRC alone where the tag has no
    // folder); `music`: the tag names a piece of music by its title.
    bool has(std::string_view resource, bool music) const;

    // Whether a tag names a piece of music by its title: a BGM whose source
    // is a title of the track table, in any letter case.
    static bool names_music(std::string_view tag, std::string_view source);

  private:
    NameSet files_;
    // Each file whose name without its extension is a music title, as
    // FOLDER\TITLE: the pieces of music there are.
    NameSet pieces_;
    // The folder of the file added last, and its keys (Shift_JIS, own bytes).
    std::string folder_, folder_keys_[2];
    std::string key_, encoded_;  // reused from one file to the next
    bool folder_differs_ = false;
};

}  // namespace bookconv::cli
