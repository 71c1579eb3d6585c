// File descriptors as the ends of the text streams.
#pragma once

#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    std::size_t read(char* buffer, std::size_t capacity) override;

  private:
    int fd_;
    Failure failure_;
};

// The work file's sink. The converted text is written by a thread of the
// sink's own, from a few buffers, so that the disk takes it while the core
// goes on converting. write() copies into a free buffer (waiting for one when
// all are full) and returns; the first write that fails stops the writing (the
// file then holds a beginning of the text and nothing after a gap) and is
// reported by the next write() or by finish(), as ConversionError(CannotWrite).
// Each time another stretch of the file is complete, the kernel is asked to
// start writing it to disk, so that the final fsync has little left to wait
// for; durability still comes from that fsync.
class WorkFileSink : public ByteSink {
  public:
    explicit WorkFileSink(int fd);
    // Writes what was handed over (unless a write failed), then stops.
    ~WorkFileSink() override;
    WorkFileSink(const WorkFileSink&) = delete;
    WorkFileSink& operator=(const WorkFileSink&) = delete;

    void write(const char* data, std::size_t size) override;
    // Returns once every byte handed over is in the file; throws
    // ConversionError(CannotWrite) when some write failed.
    void finish();

  private:
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferBytes = 512 * 1024;
    static constexpr off_t kWritebackStretch = 2 << 20;

    struct Buffer {
        std::unique_ptr<char[]> bytes{new char[kBufferBytes]};
        std::size_t size = 0;
    };

    void hand_over();  // the buffer being filled goes to the writer; lock held
    void run_writer();
    void throw_if_failed() const;

    int fd_;
    std::array<Buffer, kBuffers> buffers_;
    std::size_t filling_ = 0;  // the buffer write() fills, not yet handed over
    std::size_t next_ = 0;     // the next buffer the writer takes
    std::size_t queued_ = 0;   // buffers handed over and not yet written
    bool stopping_ = false;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable work_;   // the writer waits for buffers
    std::condition_variable space_;  // write() and finish() wait for the writer
    std::thread writer_;
};

// Standard output carries only the trace of retargeted resources. It is
// informative: once it cannot be written (a closed pipe, a full disk) the rest
// of the trace is dropped and the conversion goes on.
class TraceSink : public ByteSink {
  public:
    explicit TraceSink(int fd) : fd_(fd) {}
    void write(const char* data, std::size_t size) override;

  private:
    int fd_;
    bool broken_ = false;
};

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file the program opens later can take their numbers (the
// trace would be written into the book). Returns false when that fails.
bool open_closed_standard_streams();

// Writes all bytes, retrying short writes and interruptions; false on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace bookconv
