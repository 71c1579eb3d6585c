// The Windows side of the driver's files: handles as the ends of the text
// streams, and the file names of the command line, which are UTF-8 inside
// the program and UTF-16 for the system. Included through
// driver/system/system_file.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

// Owns a handle of the system (a HANDLE, kept as a pointer so that this
// header needs no <windows.h>) and closes it once.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(void* handle) : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    void* get() const { return handle_; }
    bool valid() const;
    void* release();
    // Closes now; returns false when the system reports an error.
    bool close();

  private:
    void* handle_ = nullptr;
};

// Which file a book was, and what it looked like, when it was opened.
struct FileStamp {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;  // the file's number on its volume
    std::uint64_t size = 0;
    std::int64_t written = 0;      // last write time
    std::int64_t changed = 0;      // last change time (of the data or the attributes)
    std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_READONLY and its kin
    bool operator==(const FileStamp&) const = default;
};

// Reads the file from its start, each read at its own offset, so that reads
// at other offsets (read_at) never move it. A read error throws `failure`.
// Before each read it looks for a held interruption (Ctrl-C, Ctrl-Break).
class FdSource : public ByteSource {
  public:
    FdSource(const FileHandle& file, Failure failure) : file_(file), failure_(failure) {}
    std::size_t read(char* buffer, std::size_t capacity) override;

  private:
    const FileHandle& file_;
    Failure failure_;
    std::uint64_t offset_ = 0;
};

// The work file's sink: every byte written at its own offset, or
// ConversionError(CannotWrite).
class WorkFileSink : public ByteSink {
  public:
    // The POSIX side hands the writes of large books to a thread, and the
    // requests to start writing to disk to another; here every write is made
    // at once, and `background` and `writeback_apart` are not used.
    static constexpr std::uint64_t kBackgroundBytes = 4 << 20;

    explicit WorkFileSink(const FileHandle& file, bool background = false,
                          std::uint64_t expected_bytes = 0, bool writeback_apart = false)
        : file_(file) {
        (void)background;
        (void)expected_bytes;
        (void)writeback_apart;
    }
    void write(const char* data, std::size_t size) override;
    // Every write was made when write() returned.
    void finish() {}

  private:
    const FileHandle& file_;
    std::uint64_t written_ = 0;
};

// Reads `size` bytes of the file at `offset`, fewer only at its end. Throws
// ConversionError(CannotOpenBook) with the reason.
std::size_t read_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset);

// The stamp of an open file; false when the system cannot tell.
bool stamp_of(const FileHandle& file, FileStamp& stamp);

// The size the book had when it was opened.
inline std::uint64_t size_of(const FileStamp& stamp) {
    return stamp.size;
}

// The UTF-16 of a UTF-8 name. A name that is no UTF-8 has no UTF-16 form:
// it is refused (false), never guessed at.
bool wide_name(const std::string& name, std::wstring& wide);

// The name the system is given for the path `path` (UTF-8): its UTF-16 made
// absolute by the system itself (GetFullPathNameW), as every call that takes
// a path would resolve it, so that `\\server\share\...`, `\\?\...` and
// `\\.\...` name what they name; never by rules of the program's own (the
// C++ library's absolute() knows no UNC root). False, with `reason`, for a
// name that is not UTF-8 or that the system cannot resolve.
bool system_name(const std::string& path, std::wstring& full, std::string& reason);

// The UTF-8 of a UTF-16 name (a command line's argument, say). A name with
// half of a surrogate pair has no UTF-8 form: it is refused (false).
bool utf8_name(const std::wstring& wide, std::string& name);

// The system's text for its last error, or for `error`, on one line.
std::string system_reason();
std::string system_reason(unsigned long error);

// The standard streams need nothing opened: a missing one takes no file's place.
inline bool open_closed_standard_streams() {
    return true;
}
inline bool standard_stream_was_closed(int) {
    return false;
}

// Writes all bytes to a standard stream (0, 1 or 2); false on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace bookconv
