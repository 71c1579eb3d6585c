/*
 * Reads whole inputs through Windows calls and turns a list's bytes into UTF-8 names.
 * read_whole_file() gathers bytes in memory, and list_text_as_names() converts such bytes in
 * place, trying the UTF-16 mark first, then UTF-8, then the ANSI code page. Standard input as a
 * book is either a duplicate of the process's handle or a temporary copy, depending on whether it
 * is a disk file still at its start. Reads that may wait run under a BlockingCall, and an
 * interruption is looked for before their result is judged.
 */
#include <windows.h>

#include <cstdint>
#include <utility>

#include "cli/system/system_inputs.hpp"
#include "common/failure.hpp"
#include "driver/system/interruptions.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::cli {
namespace {

bool is_utf8(std::string_view bytes) {
    // With no output buffer the call just counts units. It gives 0 for malformed bytes, and for an
    // empty text too, which list_text_as_names() lets through before it asks.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

}  // namespace

bool list_text_as_names(std::string& bytes, std::string& reason) {
    if (bytes.empty()) return true;
    std::wstring wide;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16, little-endian, as Windows writes it.
        if (bytes.size() % 2 != 0) {
            reason = "it begins as UTF-16 and has an odd number of bytes";
            return false;
        }
        // Two bytes make a unit after the mark: FF FE 41 00 42 00 gives (6 - 2) / 2 = 2 units,
        // 0x0041 and 0x0042.
        wide.resize((bytes.size() - 2) / 2);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            // Through unsigned char, since a signed char holding 0xE9 would widen to a negative
            // number and fill the high byte with ones.
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
        }
    } else if (is_utf8(bytes)) {
        return true;
    } else {
        // Neither: the ANSI code page, as Notepad and `dir /b > list` save it.
        const int size = static_cast<int>(bytes.size());
        // Room for one unit a byte; a two-byte character of a double-byte code page gives a single
        // unit, so the text is cut to `got` afterwards.
        wide.resize(bytes.size());
        const int got = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), size);
        if (got <= 0) {
            reason = system_reason();
            return false;
        }
        wide.resize(static_cast<std::size_t>(got));
    }
    std::string names;
    // A list that is nothing but the mark has no units and becomes an empty text.
    if (!wide.empty() && !utf8_name(wide, names)) {
        reason = "it holds characters that are not Unicode";
        return false;
    }
    // Replaced only at the end, so that a failed conversion leaves `bytes` as it came.
    bytes = std::move(names);
    return true;
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& reason) {
    FileHandle opened;
    // Borrowed, not owned: `opened` closes a file opened below, while standard input stays open
    // for the process.
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (path != "-") {
        std::wstring wide;
        if (!system_name(path, wide, reason)) return false;
        opened = FileHandle(CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!opened.valid()) {
            reason = system_reason();
            return false;
        }
        handle = opened.get();
    }
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        bool read = false;
        {
            // A pipe or a console that says nothing: Ctrl-C ends the wait.
            const BlockingCall may_wait;
            // Asked once `may_wait` exists, so that an interruption already pending skips the read
            // instead of starting a wait.
            read = pending_interruption() == 0 &&
                   ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
        }
        // Before `read` is judged, since a cancelled wait also looks like a failed read and would
        // be given a system's reason. `bytes` may already hold a part of the input.
        if (pending_interruption() != 0) {
            reason.clear();  // the run ends by it
            return false;
        }
        if (!read) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                return true;  // the writer is done
            reason = system_reason(error);
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, got);
    }
}

namespace {

[[noreturn]] void cannot_read_input(const std::string& what) {
    throw ConversionError(Failure::CannotOpenBook, what + ": " + system_reason());
}

HANDLE input_handle() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Null means that the process has no standard input, the other value that asking for it
    // failed.
    if (input == nullptr || input == INVALID_HANDLE_VALUE) cannot_read_input("standard input");
    return input;
}

// Gives the caller a handle it can close without closing the process's own. Both refer to the same
// open file and share its position.
FileHandle duplicate(HANDLE handle) {
    const HANDLE process = GetCurrentProcess();
    HANDLE own = nullptr;
    if (!DuplicateHandle(process, handle, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        cannot_read_input("standard input");
    return FileHandle(own);
}

}  // namespace

// The driver reads a file at explicit offsets from its start: a file on
// standard input is itself only when nothing of it was read before.
FileHandle standard_input() {
    const HANDLE input = input_handle();
    // A disk file already read up to byte 100 comes back as a copy whose offset 0 is that byte; a
    // pipe or console is passed on without a copy.
    return GetFileType(input) == FILE_TYPE_DISK ? standard_input_as_file() : duplicate(input);
}

FileHandle standard_input_as_file() {
    const HANDLE input = input_handle();
    LARGE_INTEGER start{};
    LARGE_INTEGER position{};
    // Moving by 0 from the current position changes nothing and reports where the file stands.
    if (GetFileType(input) == FILE_TYPE_DISK &&
        SetFilePointerEx(input, start, &position, FILE_CURRENT) && position.QuadPart == 0) {
        return duplicate(input);
    }
    FileHandle copy = make_temporary_file("input");
    if (!copy.valid()) cannot_read_input("a temporary file");
    char buffer[64 * 1024];
    for (std::int64_t copied = 0;;) {
        DWORD got = 0;
        bool read = false;
        {
            const BlockingCall may_wait;
            read = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
        }
        // Comes before the test of `read`, so that a wait ended by Ctrl-C is not reported as
        // unreadable input.
        check_interruption();
        if (!read) {
            // A pipe whose writer is done has ended.
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            cannot_read_input("standard input");
        }
        if (got == 0) break;
        for (DWORD done = 0; done < got;) {
            // A write may take less than it was given, so the offset counts both loops: with 65536
            // bytes copied and 1000 of this buffer done, the next goes to 66536.
            const long long put = write_at(copy, buffer + done, got - done, copied + done);
            if (put <= 0) cannot_read_input("a temporary file");
            done += static_cast<DWORD>(put);
        }
        copied += got;
    }
    return copy;
}

}  // namespace bookconv::cli
