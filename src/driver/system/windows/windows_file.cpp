/*
 * Reads, writes and identifies files through Windows handles, and turns names between UTF-8 and
 * UTF-16. Each read or write on a handle carries its own offset, so the two stream classes count
 * the bytes done themselves, and read_at can look elsewhere in the same file between their calls.
 * The handle class owns what it closes; the stream classes only refer to one, which must outlive
 * them. Failures come out as a ConversionError or as false.
 */
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "driver/system/interruptions.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv {
namespace {

OVERLAPPED at_offset(std::uint64_t offset) {
    // An offset of 5 GiB, 0x140000000, goes in as Offset 0x40000000 and OffsetHigh 1. The braces
    // zero the rest, so hEvent is null.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// One read of at most `size` bytes at `offset`: the bytes read, 0 at the end.
bool read_once(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset,
               DWORD& got) {
    OVERLAPPED where = at_offset(offset);
    // The count is a 32-bit DWORD: without the cap, a size of exactly 4 GiB would become 0 and
    // look like the end of the file. Callers ask again for the rest.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    got = 0;
    if (ReadFile(file.get(), buffer, want, &got, &where)) return true;
    // The end of a file, or of a pipe whose writer is done.
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE;
}

std::int64_t time_of(const LARGE_INTEGER& time) {
    return time.QuadPart;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would close it and leave the object empty.
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    close();
}

bool FileHandle::valid() const {
    // CreateFileW fails with INVALID_HANDLE_VALUE, while a default or released handle is null;
    // both mean there is nothing to close.
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void* FileHandle::release() {
    void* const handle = handle_;
    handle_ = nullptr;
    return handle;
}

bool FileHandle::close() {
    if (!valid()) return true;
    // release() empties the object before the system call, so a later close() or the destructor
    // does not close the handle again, even when CloseHandle failed.
    return CloseHandle(release()) != 0;
}

std::size_t FdSource::read(char* buffer, std::size_t capacity) {
    check_interruption();
    DWORD got = 0;
    bool read = false;
    {
        // Standard input as a book (a pipe) waits for its writer; Ctrl-C ends it.
        const BlockingCall may_wait;
        read = read_once(file_, buffer, capacity, offset_, got);
    }
    if (!read) {
        check_interruption();
        throw ConversionError(failure_, system_reason());
    }
    offset_ += got;
    return got;
}

void WorkFileSink::write(const char* data, std::size_t size) {
    while (size > 0) {
        OVERLAPPED where = at_offset(written_);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        // A write that succeeds with no bytes counts as a failure, since the loop would otherwise
        // make no progress.
        if (!WriteFile(file_.get(), data, want, &put, &where) || put == 0)
            throw ConversionError(Failure::CannotWrite, system_reason());
        data += put;
        size -= put;
        written_ += put;
    }
}

std::size_t read_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!read_once(file, buffer + got, size - got, offset + got, n))
            throw ConversionError(Failure::CannotOpenBook, system_reason());
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool stamp_of(const FileHandle& file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    // Two queries, because the first gives no change time. Both come before the first assignment,
    // so a failure leaves `stamp` as it was.
    if (!GetFileInformationByHandle(file.get(), &information) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times))
        return false;
    stamp.volume = information.dwVolumeSerialNumber;
    stamp.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    stamp.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    stamp.written = time_of(times.LastWriteTime);
    stamp.changed = time_of(times.ChangeTime);
    stamp.attributes = times.FileAttributes;
    return true;
}

bool wide_name(const std::string& name, std::wstring& wide) {
    wide.clear();
    // MultiByteToWideChar fails on a length of 0, which would make an empty name look like bad
    // UTF-8.
    if (name.empty()) return true;
    const int size = static_cast<int>(name.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (wide_size == 0) return false;
    wide.resize(static_cast<std::size_t>(wide_size));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), wide_size);
    return true;
}

bool system_name(const std::string& path, std::wstring& full, std::string& reason) {
    std::wstring wide;
    if (!wide_name(path, wide)) {
        reason = "the name is not valid UTF-8";
        return false;
    }
    if (wide.empty()) {
        reason = system_reason(ERROR_PATH_NOT_FOUND);
        return false;
    }
    full.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0) {
            reason = system_reason();
            return false;
        }
        // A result that fits is counted without its NUL, one that does not fit with it. A path of
        // 300 characters returns 301 against the first 260, then 300 against 301, and is cut to
        // 300.
        if (size < full.size()) {
            full.resize(size);
            return true;
        }
        full.resize(size);  // the size it needs, its NUL included
    }
}

bool utf8_name(const std::wstring& wide, std::string& name) {
    name.clear();
    if (wide.empty()) return true;
    const int size = static_cast<int>(wide.size());
    const int utf8_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                              nullptr, 0, nullptr, nullptr);
    if (utf8_size == 0) return false;
    name.resize(static_cast<std::size_t>(utf8_size));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, name.data(), utf8_size,
                        nullptr, nullptr);
    return true;
}

std::string system_reason() {
    return system_reason(GetLastError());
}

std::string system_reason(unsigned long error) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, hence the cast. LocalFree gives it back, and accepts the null left by a failure.
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = size > 0 ? std::string(text, size) : "error " + std::to_string(error);
    LocalFree(text);
    // One line, without the system's closing stop.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    std::replace(reason.begin(), reason.end(), '\r', ' ');
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return reason;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        int put = 0;
        {
            // A full pipe waits for its reader; Ctrl-C ends the wait.
            const BlockingCall may_wait;
            if (pending_interruption() != 0) return false;
            put = ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
        }
        // _write returns an int, -1 on error, and the cap of 1 << 30 keeps a full count positive.
        // On false, part of the data may already have been written.
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace bookconv
