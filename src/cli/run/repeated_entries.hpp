// A preview (--check, --diff) shows what the run would do, and the run
// converts the names of one file one after another: a book named again
// through the same folder entry (the same path spelt another way, or through
// a linked folder or a link to it) is found by the run already converted, and
// is previewed so, as the conversion of the first one's conversion (which
// changes nothing, as converting twice changes nothing more than once). Another
// entry of the same file (a hard link) still holds the old text when the run
// comes to it, and is previewed as converting again.
//
// A folder entry is its folder's real path and its name. A book is read
// through its link, if it is one (and the link's target is then what it
// reads), unless an earlier book replaced the link itself (without
// --follow-symlinks a link is replaced, not its target).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "cli/books/book_list.hpp"
#include "driver/convert_book.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {

class RepeatedEntries {
  public:
    // The books of one file, by their places in `books`, in list order.
    RepeatedEntries(const std::vector<BookEntry>& books, const std::vector<std::size_t>& same_file,
                    bool follow_symlinks);

    // What the book at `place` in the group would read: the converted text of
    // an earlier book (a temporary file), or nullptr for the book itself.
    const FileHandle* converted_text_read(std::size_t place) const;
    // Whether a later book reads what the book at `place` writes: then its
    // conversion is to be given to converted().
    bool read_later(std::size_t place) const { return read_later_[place]; }
    // The book at `place` would change: its conversion is made again, into a
    // temporary file, for the later books that read it.
    void keep_conversion(std::size_t place, BookRequest request);

  private:
    struct Names {
        std::string entry;     // the book's own folder entry
        std::string resolved;  // the entry it reads through, links followed
        std::string written;   // the entry the run replaces
    };
    std::vector<Names> names_;
    std::vector<bool> read_later_;
    std::map<std::string, FileHandle> converted_;  // by the entry written
};

}  // namespace bookconv::cli
