// The work file on Windows: made with CREATE_NEW under a working name of its
// own, so that no file of that name is ever opened, let alone changed; shared
// for renaming, so that the replacement can move it while it is open. It is
// given a testN.txt only when it is kept.
#include "driver/system/work_file.hpp"

#include <windows.h>

#include <random>

#include "common/failure.hpp"

namespace bookconv {
namespace {

constexpr int kNameAttempts = 100;

// Whether `wide` is taken, after a creation or a rename refused with `error`:
// a folder of that name refuses with "access denied".
bool taken(const std::wstring& wide, DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
           (error == ERROR_ACCESS_DENIED &&
            GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
}

// Whether `name` names the file open on `file`.
bool names_file(const std::wstring& name, const FileHandle& file) {
    const FileHandle again(
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION by_name, by_handle;
    return again.valid() && GetFileInformationByHandle(again.get(), &by_name) &&
           GetFileInformationByHandle(file.get(), &by_handle) &&
           by_name.dwVolumeSerialNumber == by_handle.dwVolumeSerialNumber &&
           by_name.nFileIndexHigh == by_handle.nFileIndexHigh &&
           by_name.nFileIndexLow == by_handle.nFileIndexLow;
}

}  // namespace

WorkFile create_work_file(const std::set<std::string>* reserved) {
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = kWorkingPrefix;
        for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + random() % 26);
        const std::wstring wide(name.begin(), name.end());
        FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return WorkFile{std::move(name), std::move(file), reserved};
        const DWORD error = GetLastError();
        if (!taken(wide, error))
            throw ConversionError(Failure::CannotCreateWorkFile, system_reason(error));
    }
    throw ConversionError(Failure::CannotCreateWorkFile, "no free name for a work file");
}

bool keep_work_file(WorkFile& work) {
    if (is_kept(work)) return true;
    const std::wstring working(work.name.begin(), work.name.end());
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        if (work.reserved != nullptr && work.reserved->contains(name)) continue;
        // Only while the working name still names the file written.
        if (!names_file(working, work.fd)) return false;
        const std::wstring wide(name.begin(), name.end());
        if (MoveFileExW(working.c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH)) {
            work.name = std::move(name);
            return true;
        }
        if (!taken(wide, GetLastError())) return false;
    }
}

// The file this run wrote is deleted through its handle, whatever name it has
// now: a file that has taken its name meanwhile is another file, left alone.
void remove_work_file(const WorkFile& work) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(work.fd.get(), FileDispositionInfo, &disposition,
                               sizeof disposition);
}

}  // namespace bookconv
