// The Windows side of the data folder's walk: each folder listed by path
// (FindFirstFileExW, the path made absolute by the system as every other
// path is), its names turned into UTF-8. A link or junction to a
// folder has the folder's attribute and is walked through; a folder is known
// again by its volume and file index, so that a junction back up ends.
#include <windows.h>

#include <cstdint>
#include <utility>

#include "cli/system/data_folder.hpp"
#include "cli/system/path_text.hpp"
#include "driver/system/interruptions.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {
namespace {

struct FolderIdentity {
    std::uint32_t volume;
    std::uint64_t index;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder `wide` (links followed); false with the error.
bool folder_identity(const std::wstring& wide, FolderIdentity& identity, DWORD& error) {
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information);
    error = known ? 0 : GetLastError();
    CloseHandle(handle);
    if (!known) return false;
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
        return false;
    }
    identity = {information.dwVolumeSerialNumber,
                (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return true;
}

class Walk {
  public:
    Walk(const std::string& root, const DataFileFound& found, std::string& problem)
        : root_(root), found_(found), problem_(problem) {}

    DataFolderWalk folder(const std::string& path) {
        if (pending_interruption() != 0) return DataFolderWalk::INTERRUPTED;
        std::wstring wide;
        std::string reason;
        if (!system_name(path, wide, reason)) return failed(path, reason);
        FolderIdentity identity;
        DWORD error = 0;
        if (!folder_identity(wide, identity, error)) return failed(path, system_reason(error));
        for (const FolderIdentity& above : on_the_way_)
            if (above == identity) return DataFolderWalk::DONE;
        on_the_way_.push_back(identity);
        const DataFolderWalk walked = entries(wide, path);
        on_the_way_.pop_back();
        return walked;
    }

  private:
    DataFolderWalk entries(const std::wstring& wide, const std::string& path) {
        WIN32_FIND_DATAW found;
        const HANDLE listing = FindFirstFileExW(
            (wide + (wide.ends_with(L'\\') ? L"*" : L"\\*")).c_str(), FindExInfoBasic, &found,
            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (listing == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // An empty drive's root lists nothing at all.
            if (error == ERROR_FILE_NOT_FOUND) return DataFolderWalk::DONE;
            return failed(path, system_reason(error));
        }
        DataFolderWalk walked = DataFolderWalk::DONE;
        do {
            std::string name;
            // A name with half of a surrogate pair has no UTF-8 form, and no
            // book can name it.
            if (!utf8_name(found.cFileName, name)) continue;
            if (name == "." || name == "..") continue;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                found_(folders_, name);
                continue;
            }
            folders_.push_back(name);
            walked = folder(join_path(path, name));
            folders_.pop_back();
        } while (walked == DataFolderWalk::DONE && FindNextFileW(listing, &found));
        const DWORD error = walked == DataFolderWalk::DONE ? GetLastError() : ERROR_NO_MORE_FILES;
        FindClose(listing);
        if (error != ERROR_NO_MORE_FILES) return failed(path, system_reason(error));
        return walked;
    }

    DataFolderWalk failed(const std::string& path, const std::string& reason) {
        problem_ = path == root_ ? "cannot read the data folder '" + path + "'"
                                 : "cannot read '" + path + "' in the data folder";
        problem_ += ": " + reason;
        return DataFolderWalk::FAILED;
    }

    const std::string& root_;
    const DataFileFound& found_;
    std::string& problem_;
    std::vector<std::string> folders_;
    std::vector<FolderIdentity> on_the_way_;
};

}  // namespace

DataFolderWalk walk_data_folder(const std::string& root, const DataFileFound& found,
                                std::string& problem) {
    std::string path = root;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
           path[path.size() - 2] != ':')
        path.pop_back();
    Walk walk(path, found, problem);
    return walk.folder(path);
}

}  // namespace bookconv::cli
