// The run's temporary files on Windows: in the user's temporary folder,
// deleted by the system when the handle closes, read and written at offsets
// through OVERLAPPED.
#include "driver/system/temporary_file.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

namespace bookconv {

std::string temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, folder);
    std::string name;
    if (size == 0 || size > MAX_PATH || !utf8_name(std::wstring(folder, size), name))
        return "the user's temporary folder";
    return name;
}

std::string temporary_room_problem(const std::string& reason) {
    return "the temporary folder '" + temporary_folder() + "' cannot be used: " + reason;
}

// A file of the user's temporary folder that the system deletes when its
// last handle closes: no name is left behind by any end of the run.
FileHandle make_temporary_file(const char*) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, folder);
    if (size == 0 || size > MAX_PATH) return FileHandle();
    // A name of the run's own (a number that GetTempFileNameW only spells
    // out), made with CREATE_NEW: a name taken by another file is passed by.
    const DWORD seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
    for (DWORD attempt = 0; attempt < 1000; ++attempt) {
        const UINT unique = ((seed + attempt * 40503u) & 0xFFFF) | 1;
        if (GetTempFileNameW(folder, L"bkc", unique, name) == 0) return FileHandle();
        FileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file.valid()) return file;
        if (GetLastError() != ERROR_FILE_EXISTS) return FileHandle();
    }
    return FileHandle();
}

namespace {

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

}  // namespace

long long write_at(const FileHandle& file, const char* data, std::size_t size,
                   std::int64_t offset) {
    OVERLAPPED where = at_offset(offset);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    return WriteFile(file.get(), data, want, &put, &where) ? static_cast<long long>(put) : -1;
}

long long read_from(const FileHandle& file, char* data, std::size_t size, std::int64_t offset) {
    OVERLAPPED where = at_offset(offset);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    return ReadFile(file.get(), data, want, &got, &where) ? static_cast<long long>(got) : -1;
}

bool interrupted_call() {
    return false;
}

bool truncate_file(const FileHandle& file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

bool rewind_file(const FileHandle& file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) != 0;
}

std::string last_error_text() {
    return system_reason();
}

}  // namespace bookconv
