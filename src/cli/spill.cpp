#include "cli/spill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace bookconv::cli {
namespace {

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

}  // namespace

bool SpillFile::append(const std::string& bytes, Stretch& stretch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_.valid() && !unusable_) {
        fd_ = make_unnamed_file();
        unusable_ = !fd_.valid();
    }
    if (unusable_) return false;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                     end_ + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;  // a full disk: the bytes stay in memory
        done += static_cast<std::size_t>(put);
    }
    stretch = {end_, bytes.size()};
    end_ += static_cast<off_t>(bytes.size());
    return true;
}

void SpillFile::read(const Stretch& stretch, ByteSink& out) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (std::size_t done = 0; done < stretch.size;) {
        const ssize_t got = ::pread(fd_.get(), buffer.get(), std::min(kChunk, stretch.size - done),
                                    stretch.offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // the temporary file failed us: the rest is lost
        out.write(buffer.get(), static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
}

void Spill::write(const char* data, std::size_t size) {
    memory_.append(data, size);
    if (memory_.size() < kMemoryBytes) return;
    SpillFile::Stretch stretch;
    if (file_.append(memory_, stretch)) {
        stretches_.push_back(stretch);
        memory_.clear();
    }
}

void Spill::replay(ByteSink& out) {
    for (const SpillFile::Stretch& stretch : stretches_) file_.read(stretch, out);
    if (!memory_.empty()) out.write(memory_.data(), memory_.size());
    stretches_.clear();
    memory_.clear();
}

}  // namespace bookconv::cli
