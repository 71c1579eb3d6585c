// Temporary files of the run that no end of it leaves behind: made without a
// name in $TMPDIR or /tmp (or, where the file system cannot, named and the
// name removed at once); on Windows in the user's temporary folder, deleted by
// the system when the handle closes. Read and written at explicit offsets, so
// that threads never share a file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/system/system_file.hpp"

namespace bookconv {

// A new temporary file, open for reading and writing; not valid() when none
// can be made. `purpose` names it where it must have a name for a moment.
FileHandle make_temporary_file(const char* purpose);

// Bytes written or read at `offset`: how many (0 at the end of the file when
// reading), or -1 on error; then interrupted_call() says whether to try again
// and last_error_text() why it failed.
long long write_at(const FileHandle& file, const char* data, std::size_t size, std::int64_t offset);
long long read_from(const FileHandle& file, char* data, std::size_t size, std::int64_t offset);
bool interrupted_call();
std::string last_error_text();

// Empties the file; false when it cannot be.
bool truncate_file(const FileHandle& file);

}  // namespace bookconv
