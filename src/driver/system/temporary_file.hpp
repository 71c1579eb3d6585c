// Temporary files of the run that no end of it leaves behind: made without a
// name in $TMPDIR, or in the current folder when it is not set (or, where the
// file system cannot, named and the name removed at once); on Windows in the
// user's temporary folder, deleted by the system when the handle closes. Read
// and written at explicit offsets, so that threads never share a file
// position. What the run holds for later goes there rather than into memory,
// which stays bounded: where the folder cannot be used, what needs it fails
// with temporary_room_problem(), never growing memory instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv {

// A new temporary file, open for reading and writing; not valid() when none
// can be made (then last_error_text() says why). `purpose` names it where it
// must have a name for a moment.
FileHandle make_temporary_file(const char* purpose);

// The folder temporary files are made in, as the messages name it.
std::string temporary_folder();

// The reason a temporary file could not be made or written, for a message:
// "the temporary folder 'DIR' cannot be used: <the system's reason>".
std::string temporary_room_problem(const std::string& reason);

// Bytes written or read at `offset`: how many (0 at the end of the file when
// reading), or -1 on error; then interrupted_call() says whether to try again
// and last_error_text() why it failed.
long long write_at(const FileHandle& file, const char* data, std::size_t size, std::int64_t offset);
long long read_from(const FileHandle& file, char* data, std::size_t size, std::int64_t offset);
bool interrupted_call();
std::string last_error_text();

// Empties the file; false when it cannot be.
bool truncate_file(const FileHandle& file);

// Puts the file's position back at its start, where a reader of it as a
// stream begins; false when it cannot be.
bool rewind_file(const FileHandle& file);

}  // namespace bookconv
