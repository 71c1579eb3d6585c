/*
 * Keeps output bytes until they are replayed, moving them from memory to a shared temporary file.
 * Each Spill gathers bytes in memory_ and, from kMemoryBytes on, hands them to
 * SpillFile::append(), keeping just their offset and size. When that fails they stay in memory_,
 * and the excess is charged to the run's bound through hold(). An unusable file stays unusable, so
 * what is in memory_ is later than every stretch, and replay() gives the original order.
 */
#include "cli/system/spill.hpp"

#include <algorithm>
#include <memory>

#include "common/failure.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::cli {

bool SpillFile::append(const std::string& bytes, Stretch& stretch) {
    // Held for the whole write, so that no other thread puts its bytes at the same end_.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_.valid() && !unusable_) {
        fd_ = make_temporary_file("spill");
        unusable_ = !fd_.valid();
        if (unusable_) why_unusable_ = temporary_room_problem(last_error_text());
    }
    if (unusable_) return false;
    for (std::size_t done = 0; done < bytes.size();) {
        const long long put = write_at(fd_, bytes.data() + done, bytes.size() - done,
                                       end_ + static_cast<std::int64_t>(done));
        if (put < 0 && interrupted_call()) continue;
        if (put <= 0) {
            // A full disk: not tried again for every piece that follows.
            unusable_ = true;
            why_unusable_ = temporary_room_problem(put < 0 ? last_error_text() : "it is full");
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    // end_ moves on only after a complete write; the bytes of a broken one belong to no stretch.
    stretch = {end_, bytes.size()};
    end_ += static_cast<std::int64_t>(bytes.size());
    return true;
}

bool SpillFile::hold(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (held_ + bytes > kMostHeldBytes) return false;
    held_ += bytes;
    return true;
}

void SpillFile::give_back(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // held_ is unsigned: taking the smaller number keeps it from wrapping below zero.
    held_ -= std::min(held_, bytes);
}

std::string SpillFile::problem() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return why_unusable_;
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
    if (file_.append(memory_, stretch)) {
        stretches_.push_back(stretch);
        memory_.clear();
        file_.give_back(held_);
        held_ = 0;
        return;
    }
    // No file: in memory, within the run's bound.
    const std::size_t more = memory_.size() - kMemoryBytes - held_;
    // At 70000 bytes held_ becomes 4464; 1000 bytes later, `more` is 71000 - 65536 - 4464 = 1000,
    // so no byte is charged twice.
    if (!file_.hold(more)) {
        // The refused piece is taken off again, so that memory_ still agrees with held_.
        memory_.resize(memory_.size() - size);
        throw ConversionError(Failure::CannotWrite, file_.problem());
    }
    held_ += more;
}

void Spill::replay(ByteSink& out) {
    for (const SpillFile::Stretch& stretch : stretches_) file_.read(stretch, out);
    if (!memory_.empty()) out.write(memory_.data(), memory_.size());
    stretches_.clear();
    memory_.clear();
    file_.give_back(held_);
    held_ = 0;
}

Spill::~Spill() {
    // Returns the share of a spill that was not replayed; after replay() held_ is 0.
    file_.give_back(held_);
}

}  // namespace bookconv::cli
