// Putting a complete conversion in the book's place, or in a file of its own,
// so that the one step that changes the target is an atomic rename of a file
// that is complete on disk.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "driver/system/book_file.hpp"
#include "driver/system/work_file.hpp"

namespace bookconv {

// Where a conversion of its own goes: `folder` as named (links followed, made
// with its parents if it does not exist), and `below`, a path relative to it
// whose folders are made as needed and entered without following links, so
// that a link planted inside the output folder never leads out of it.
struct OutputPath {
    std::string folder = ".";
    std::string below;
};

// The folders whose renames a batch makes durable together, once, after its
// last book. A rename that is not yet durable is no risk to a book: until the
// folder is synced, a crash leaves either the old book, whole, or the new one,
// whose text is on disk before the rename. Safe for many threads.
class DirectorySyncs {
  public:
    void add(const std::string& directory);
    // Syncs every folder added, once each.
    void sync_all();

  private:
    std::mutex mutex_;
    std::set<std::string> directories_;
};

// Whether the book can take its conversion's place, asked before anything is
// made for it. On Windows a read-only book is made writable for the rename and
// read-only again after it, so one whose attributes this run may not change
// is refused here (ConversionError(CannotReplace)), before it is converted;
// POSIX renames over a file whatever its permission bits, and asks nothing.
void check_replaceable(const BookFile& book);

// Puts the complete work file in the book's place with the book's attributes
// (owner, group, permission bits, extended attributes). The book is replaced
// only by the very file that was written and flushed to disk, reached through
// its descriptor, whatever has happened to the work file's name; and only
// while the book is still the unchanged file that was opened. The book is
// never removed first: the new text is renamed over it, so the one step that
// changes it is atomic.
// Throws ConversionError: CannotWrite when the work file cannot be flushed,
// BookChanged when the book changed under the conversion, CannotReplace when
// it cannot be replaced. The book is then as it was, and the converted text
// stays in the work file, which is private again. The book's folder is synced
// after the rename, or, given `later`, added to it.
void replace_book(WorkFile& work, const BookFile& book, DirectorySyncs* later = nullptr);

// The same, but the conversion goes to `output`, with the book's attributes,
// and the book stays as it is. An existing output is replaced as a whole, but
// only a regular file: anything else there (a link, a FIFO, a device, a
// folder) fails with CannotReplace and is left as it is, and so does a link
// or a file where a folder is needed.
void write_output(WorkFile& work, const BookFile& book, const OutputPath& output,
                  DirectorySyncs* later = nullptr);

}  // namespace bookconv
