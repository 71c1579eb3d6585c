// The command line's look at the files of the system, chosen when the program
// is built: POSIX calls (system_paths_posix.cpp) or those of Windows
// (system_paths_windows.cpp). Names are UTF-8 inside the program on both; the
// Windows side hands them to the system as UTF-16, and a name that is no
// UTF-8 is refused, never guessed at. Reasons are each system's own text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/system/path_text.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {

// What makes two names the same file: its device and inode (on Windows: the
// volume's serial number and the file's index on it).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    auto operator<=>(const FileIdentity&) const = default;
};

enum class FileKind { FOLDER, REGULAR, LINK, OTHER };

struct FileStatus {
    FileKind kind;
    FileIdentity identity;
    std::uint64_t size = 0;  // of a regular file
};

// Why a look failed: the system's text, and whether nothing is there (the
// name, or a folder on its way, does not exist).
struct LookFailure {
    std::string reason;
    bool missing = false;
};

// What `path` names, links followed or not (a link not followed is a LINK).
bool file_status(const std::string& path, bool follow_links, FileStatus& status,
                 LookFailure& failure);

// Whether the run may make files in the folder `folder`; else why not.
bool can_make_files_in(const std::string& folder, std::string& reason);

// The identity of standard output or error (1 or 2) when it is a regular file.
std::optional<FileIdentity> regular_stream_identity(int fd);

// Whether the open `file` is the very file standard output goes to.
bool is_standard_output(const FileHandle& file);

// Whether standard error (or output) is a terminal: a console on Windows.
bool is_terminal(int fd);

// The path with every link resolved, absolute; nothing when it cannot be.
std::optional<std::string> resolved_path(const std::string& path);

// An absolute path as a path below the current folder, where it is below it
// (patch takes no absolute names); else as it is.
std::string below_here(const std::string& absolute);

// The path made absolute by the system, as every call that is given it would
// resolve it (on Windows GetFullPathNameW: "out. " is "C:\...\out", "D:x.txt"
// is "D:\<D's current folder>\x.txt", "nul.txt" is "\\.\nul"), no link
// resolved; on POSIX the path as it is, which the system resolves the same way
// every time. The path itself when the system cannot make it absolute.
std::string system_path(const std::string& path);

// The place `path` leads to, spelt the way the file system compares names,
// so that two spellings of one place that may not exist yet give one text:
// absolute, with the links of the part that exists resolved; on Windows the
// long forms (\\?\C:\, \\?\UNC\) spelt the plain way and every letter
// in one case, as the file system sees no case.
std::string location_key(const std::string& path);

// A path below a folder (the place of a book below --output-dir), spelt the
// way the file system compares names: itself on POSIX; on Windows every
// letter in one case, and every separator the system's.
std::string name_key(std::string_view relative);

// Why `path` cannot be an output renamed over (-o, a book's place below
// --output-dir, the folder itself), or "" ("names the device NUL"): on Windows a name of a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension, in
// any case, with trailing dots and spaces), which the system takes for the
// device wherever it stands in a path, and a device path (\\.\PIPE\...);
// POSIX has no such names (a device there is known by what it is).
std::string output_name_problem(const std::string& path);

// The processors the program may run on (those of its affinity mask where
// the system has one), at least 1.
unsigned available_processors();

// A folder of the walk of -r, open. On POSIX it is a descriptor and its
// entries are looked at through it, so that depth does not matter; on
// Windows it is the folder's path.
class WalkFolder {
  public:
    WalkFolder() = default;
    WalkFolder(WalkFolder&& other) noexcept;
    WalkFolder& operator=(WalkFolder&&) = delete;
    ~WalkFolder();

    // Opens the folder `path` (an operand), links followed.
    bool open(const std::string& path, std::string& reason);
    // Opens the folder `name` in this one, a link never followed.
    bool open_in(const WalkFolder& parent, const std::string& name, std::string& reason);

    enum class Listed { ALL, PART, NONE };
    // The names of the entries but "." and "..", in the folder's order,
    // leaving out links and entries that the listing already shows are
    // neither folders nor regular files with a name `maybe_book` accepts.
    // PART: the listing broke off (`reason`) after the names it gave.
    Listed list(std::vector<std::string>& names, bool (*maybe_book)(std::string_view),
                std::string& reason);
    // What the entry `name` is, a link not followed.
    bool status(const std::string& name, FileStatus& status, std::string& reason) const;

  private:
#if defined(_WIN32)
    std::string path_;
#else
    int fd_ = -1;
    void* listing_ = nullptr;  // the DIR* made of fd_, which then owns it
#endif
};

}  // namespace bookconv::cli
