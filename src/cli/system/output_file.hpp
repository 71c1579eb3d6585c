// A file that the run writes and does not rename over: the report. It may be
// a regular file, which is emptied first, or a pipe, a FIFO or a terminal,
// which is written as it is (a Windows console as UTF-16). Opening it and
// writing to it never waits beyond the reach of SIGINT, SIGTERM and SIGHUP: a
// FIFO nobody reads yet, or a pipe nobody empties, is waited for in short
// steps, and a held signal ends the wait.
#pragma once

#include <cstddef>
#include <string>

#include "common/text_stream.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {

class OutputFile : public ByteSink {
  public:
    enum class Status { OPEN, INTERRUPTED, FAILED };

    // Opens `path` for writing, made if it does not exist (mode 0666 less the
    // umask). `reason` is the system's text when it FAILED.
    Status open(const std::string& path, std::string& reason);
    // Standard output, as it is.
    void use_standard_output();

    // Buffered; what cannot be written (a full disk, a reader gone, a signal
    // that ends the wait) is dropped and remembered.
    void write(const char* data, std::size_t size) override;
    // Empties a regular file before the first write.
    void truncate_regular_file();
    // Writes what is buffered, now (a run that ends by a signal leaves what
    // was written whole).
    void flush() { drain(); }
    // Writes what is buffered and closes; false when anything was lost.
    bool close();
    const FileHandle& handle() const { return fd_; }
    // Why something was lost: the system's text, or "" when nothing was.
    const std::string& failure() const { return why_failed_; }

  private:
    void drain();
    bool put(const char* data, std::size_t size);

    void failed_because(std::string why);

    FileHandle fd_;
    bool own_fd_ = true;
#if defined(_WIN32)
    bool console_ = false;      // standard output that is a console
    std::string console_tail_;  // the start of a character cut off
#endif
    bool failed_ = false;
    std::string why_failed_;
    std::string buffer_;
};

}  // namespace bookconv::cli
