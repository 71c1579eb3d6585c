// The POSIX side of the driver's files: descriptors as the ends of the text
// streams. Included through driver/system/system_file.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/failure.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

// Owns a file descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now; returns false when close reports an error.
    bool close();

  private:
    int fd_ = -1;
};

// Reads with plain read(2); a read error throws `failure`, it is never taken
// for the end of the file. Before each read it looks for a held interruption
// (SIGINT, SIGTERM, SIGHUP) and throws Interrupted when one has arrived.
class FdSource : public ByteSource {
  public:
    FdSource(int fd, Failure failure) : fd_(fd), failure_(failure) {}
    FdSource(const UniqueFd& fd, Failure failure) : FdSource(fd.get(), failure) {}
    std::size_t read(char* buffer, std::size_t capacity) override;

  private:
    int fd_;
    Failure failure_;
};

// The work file's sink: writes every byte with write(2), or throws
// ConversionError(CannotWrite). Each time another stretch of the file is
// complete, the kernel is asked to start writing that stretch to disk, so that
// the disk works while the conversion goes on and the final fsync has little
// left to wait for. Only a request: durability still comes from that fsync.
//
// For a large book the writes are made by a thread of their own: write(2)
// into the page cache costs the converting thread about as much as the
// conversion of a realistic book itself, and the two then overlap. The bytes
// go over in blocks (a copy, far cheaper than the write); a write that fails
// there is thrown by the next write() or by finish(), and the blocks after it
// are not written, so the file always holds a beginning of the conversion.
//
// With its first write the file is given room on disk for `expected_bytes`
// (the book's size, which a conversion comes close to) when that is at least
// kReserveFromBytes: the writes then find their blocks allocated, which makes
// them faster. Whatever of that room the conversion did not take is given
// back by finish().
//
// With `writeback_apart`, the requests to start writing each stretch to disk
// are made by a thread of their own: the request does the work of sending the
// stretch to the disk, about a tenth of the writes' own cost, which a caller
// that bounds the whole conversion (the writer of a book's pieces) should not
// pay itself.
class WorkFileSink : public ByteSink {
  public:
    // Books of at least this size get the writing thread.
    static constexpr off_t kBackgroundBytes = 4 << 20;
    static constexpr std::uint64_t kReserveFromBytes = 4 << 20;

    explicit WorkFileSink(int fd, bool background = false, std::uint64_t expected_bytes = 0,
                          bool writeback_apart = false);
    explicit WorkFileSink(const UniqueFd& fd, bool background = false,
                          std::uint64_t expected_bytes = 0, bool writeback_apart = false)
        : WorkFileSink(fd.get(), background, expected_bytes, writeback_apart) {}
    // Waits for the writing thread, which writes what was handed to it.
    ~WorkFileSink() override;
    void write(const char* data, std::size_t size) override;
    // Every byte written so far is in the file when it returns; throws
    // ConversionError(CannotWrite) when one could not be written.
    void finish();

  private:
    struct Background;
    struct Writeback;
    void write_now(const char* data, std::size_t size);
    void write_in_background();
    void start_writeback();

    static constexpr off_t kWritebackStretch = 2 << 20;
    int fd_;
    std::uint64_t to_reserve_;  // room still to be asked for, at the first write
    off_t reserved_ = 0;        // room given to the file beyond what it holds
    off_t written_ = 0;
    off_t handed_to_disk_ = 0;
    std::unique_ptr<Background> background_;
    std::unique_ptr<Writeback> writeback_;
};

// What the driver's files are here: an open file, and what a book looked like
// when it was opened (device, inode, size, modification and change time).
using FileHandle = UniqueFd;
using FileStamp = struct stat;

// What the open `file` looks like now; false when it cannot be looked at.
inline bool stamp_of(const FileHandle& file, FileStamp& stamp) {
    return ::fstat(file.get(), &stamp) == 0;
}

// The size the book had when it was opened.
inline std::uint64_t size_of(const FileStamp& stamp) {
    return static_cast<std::uint64_t>(stamp.st_size);
}

// Reads `size` bytes of the file at `offset`, fewer only at its end, without
// moving its position. Throws ConversionError(CannotOpenBook) with the reason.
std::size_t read_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file the program opens later can take their numbers (the
// trace would be written into the book). Returns false when that fails.
bool open_closed_standard_streams();

// Whether standard input, output or error (0, 1, 2) was closed when the
// program started, and is held by such a placeholder: a run that reads or
// writes its books there must not take the placeholder for them.
bool standard_stream_was_closed(int fd);

// Writes all bytes, retrying short writes and interruptions; false on error.
// A standard stream that is a pipe, a FIFO or a terminal is written without
// blocking, through a description of its own, and a full one is waited for
// in steps a held signal ends: then false, with errno EINTR.
bool write_all(int fd, const char* data, std::size_t size);

// Standard input (0) or output (1) as a descriptor of its own that never
// blocks, where it is a pipe, a FIFO or a terminal (each wait for it is then
// one a held signal ends); else a duplicate of it. -1 when neither can be
// made. The caller owns it.
int standard_stream_without_waits(int fd);

// Waits until `fd` can be read (POLLIN) or written (POLLOUT), in steps that
// look for a held signal: false once one has arrived.
bool wait_for(int fd, short events);

}  // namespace bookconv
