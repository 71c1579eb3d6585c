// The built bookconv program, and what the tests that run it share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace bookconv::testing {

RunResult bookconv(const std::vector<std::string>& args, const RunOptions& options);
// The program the tests run.
const char* bookconv_binary();
Child spawn_bookconv(const std::vector<std::string>& args, const RunOptions& options);

// Options under which the program runs with the system-call shim preloaded
// (tests/support/syscall_shim.cpp): its log goes to `log`, `book` is the book
// it watches, `fail` ("CALL:N") and `raise` ("CALL") as the shim reads them.
RunOptions with_syscall_shim(RunOptions options, const std::filesystem::path& log,
                             const std::filesystem::path& book, const std::string& fail = "",
                             const std::string& raise = "");

// Options under which every fsync of the program takes `fsync_milliseconds`
// more, as on a slow disk.
RunOptions with_slow_disk(RunOptions options, int fsync_milliseconds);

// Options under which the program finds that the current folder's file
// system cannot make files without a name, and falls back to named work files.
RunOptions without_unnamed_files(RunOptions options);

// A small book with a comment line, music, an image and an unknown tag; its
// conversion and its trace, as written by hand.
const std::string& small_book();
const std::string& small_book_converted();
const std::string& small_book_trace();

// A message as the program prints it: Shift_JIS, CR LF.
std::string message(const char* readable);

// Permission bits (with set-user-ID, set-group-ID and sticky), not following a link.
mode_t mode_of(const std::filesystem::path& path);
dev_t device_of(const std::filesystem::path& path);
ino_t inode_of(const std::filesystem::path& path);

// Whether /dev/shm is another file system than `dir`.
bool second_file_system_beside(const std::filesystem::path& dir);

bool is_work_file_name(const std::string& name);

}  // namespace bookconv::testing
