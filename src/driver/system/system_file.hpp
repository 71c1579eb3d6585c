// The program's files as this system has them, chosen when the program is
// built: the POSIX descriptors (posix/), or the handles of Windows (windows/). Each side gives
// the same names:
//   FileHandle    owns an open file and closes it once
//   FileStamp     what a book looked like when it was opened: which file it
//                 was, its size and its times, for "changed meanwhile"
//   FdSource      reads a FileHandle from where it is (a ByteSource); a read
//                 error throws, it is never taken for the end of the file
//   WorkFileSink  writes all of every write to a FileHandle (a ByteSink)
//   read_at       reads at an offset without moving the file's position
//   write_all     writes all bytes to a standard stream
// The rest of the seam is beside this file: book_file.hpp (open the book, did
// it change), work_file.hpp (create, remove), replacement.hpp (flush,
// attributes, replace), interruptions.hpp (hold Ctrl-C and its kin) and
// temporary_file.hpp (the run's unnamed files); each has its two sides in
// posix/ and windows/.
#pragma once

#if defined(_WIN32)
#include "driver/system/windows/windows_file.hpp"
#else
#include "driver/system/posix/posix_file.hpp"
#endif
