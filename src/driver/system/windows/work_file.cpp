// The work file on Windows: made with CREATE_NEW, so that no file of that name
// is ever opened, let alone changed; shared for renaming, so that the
// replacement can move it while it is open.
#include "driver/system/work_file.hpp"

#include <windows.h>

#include "common/failure.hpp"

namespace bookconv {

WorkFile create_work_file(const std::set<std::string>* reserved) {
    for (unsigned long long n = 0;; ++n) {
        std::string name = "test" + std::to_string(n) + ".txt";
        if (reserved != nullptr && reserved->contains(name)) continue;
        const std::wstring wide(name.begin(), name.end());
        FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return WorkFile{std::move(name), std::move(file), reserved};
        const DWORD error = GetLastError();
        // A folder of that name refuses with "access denied": it is there, skip it.
        const bool there = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                           (error == ERROR_ACCESS_DENIED &&
                            GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
        if (!there) throw ConversionError(Failure::CannotCreateWorkFile, system_reason(error));
    }
}

// Here the work file has its name from the start: there is nothing to give.
bool keep_work_file(WorkFile& work) {
    return !work.name.empty();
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
