#include "cli/spill.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace bookconv::cli {
namespace {

#if defined(_WIN32)

// A file of the user's temporary folder that the system deletes when its
// last handle closes: no name is left behind by any end of the run.
FileHandle make_unnamed_file() {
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

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

// Bytes written at an offset: how many, or -1 on error.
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

#else

long long write_at(const FileHandle& file, const char* data, std::size_t size,
                   std::int64_t offset) {
    return ::pwrite(file.get(), data, size, static_cast<off_t>(offset));
}

long long read_from(const FileHandle& file, char* data, std::size_t size, std::int64_t offset) {
    return ::pread(file.get(), data, size, static_cast<off_t>(offset));
}

bool interrupted_call() {
    return errno == EINTR;
}

UniqueFd make_unnamed_file() {
    const char* const tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    // A file system without unnamed files: a named one, its name gone at once.
    std::string name = folder + "/.bookconv-spill-XXXXXX";
    fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) ::unlink(name.c_str());
    return fd;
}

#endif

}  // namespace

bool SpillFile::append(const std::string& bytes, Stretch& stretch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_.valid() && !unusable_) {
        fd_ = make_unnamed_file();
        unusable_ = !fd_.valid();
    }
    if (unusable_) return false;
    for (std::size_t done = 0; done < bytes.size();) {
        const long long put = write_at(fd_, bytes.data() + done, bytes.size() - done,
                                       end_ + static_cast<std::int64_t>(done));
        if (put < 0 && interrupted_call()) continue;
        if (put <= 0) return false;  // a full disk: the bytes stay in memory
        done += static_cast<std::size_t>(put);
    }
    stretch = {end_, bytes.size()};
    end_ += static_cast<std::int64_t>(bytes.size());
    return true;
}

void SpillFile::read(const Stretch& stretch, ByteSink& out) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (std::size_t done = 0; done < stretch.size;) {
        const long long got = read_from(fd_, buffer.get(), std::min(kChunk, stretch.size - done),
                                        stretch.offset + static_cast<std::int64_t>(done));
        if (got < 0 && interrupted_call()) continue;
        if (got <= 0) return;  // the temporary file failed us: the rest is lost
        out.write(buffer.get(), static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
}

void Spill::write(const char* data, std::size_t size) {
    memory_.append(data, size);
    if (memory_.size() < kMemoryBytes) return;
    SpillFile::Stretch stretch;
    // If this fails the buffer is kept whole, and the next write tries again with more in it.
    if (file_.append(memory_, stretch)) {
        stretches_.push_back(stretch);
        memory_.clear();
    }
}

void Spill::replay(ByteSink& out) {
    // Stretches hold older bytes than memory_, so they go first.
    for (const SpillFile::Stretch& stretch : stretches_) file_.read(stretch, out);
    if (!memory_.empty()) out.write(memory_.data(), memory_.size());
    stretches_.clear();
    memory_.clear();
}

}  // namespace bookconv::cli
