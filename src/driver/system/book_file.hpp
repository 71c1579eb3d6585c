// The book as it was opened: its descriptor and what it looked like then, so
// that it is replaced only while it is still that same, unchanged file.
#pragma once

#include <cstdint>
#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv {

struct BookFile {
    std::string path;
    FileHandle fd;
    FileStamp at_open;  // the file's identity, size and times
};

// Opens the book for reading. Only a regular file (or a symlink to one) is a
// book: it is opened without blocking, so that a FIFO without a writer cannot
// hang the run, and anything that is not a regular file (FIFO, device, socket,
// directory) is refused. Throws ConversionError(CannotOpenBook) with the
// reason.
BookFile open_book(const std::string& path);

// The book the caller holds open as `file`, under a handle of its own, so
// that closing the book leaves the caller's open. Throws
// ConversionError(CannotOpenBook) with the reason.
BookFile adopt_book(const std::string& path, const FileHandle& file);

// "" while the book's path still names the file that was opened, with the
// size, modification time and change time it had then; else how it changed.
std::string how_book_changed(const BookFile& book);

// The line (from 1) of the book's byte at `offset`, counted in the book as it
// is on disk; 0 when it cannot be read.
std::uint64_t line_at(const BookFile& book, std::uint64_t offset);

}  // namespace bookconv
