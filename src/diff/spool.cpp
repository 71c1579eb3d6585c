/*
 * Holds a growing run of bytes as a file part followed by a memory part. append() fills memory_
 * and spill() moves it to the end of the file part, so offsets below file_bytes_ are read through
 * read_file() and the rest from memory_. clear() keeps the file open for the next run.
 */
#include "diff/spool.hpp"

#include <algorithm>

#include "common/failure.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::diff {

void Spool::append(std::string_view bytes) {
    memory_.append(bytes);
    if (memory_.size() >= memory_bytes_) spill();
}

bool Spool::holds_at(std::size_t offset, std::string_view bytes) const {
    if (offset + bytes.size() > size()) return false;
    // The range may cross from file to memory: with 100 bytes in the file, 20 bytes at offset 90
    // take 10 from each.
    while (!bytes.empty() && offset < static_cast<std::size_t>(file_bytes_)) {
        const std::string_view got = read_file(
            offset, std::min(bytes.size(), static_cast<std::size_t>(file_bytes_) - offset));
        if (got != bytes.substr(0, got.size())) return false;
        offset += got.size();
        bytes.remove_prefix(got.size());
    }
    // Emptiness is tested first: a range that ended inside the file leaves offset below
    // file_bytes_, and the subtraction would wrap.
    return bytes.empty() ||
           std::string_view(memory_).substr(offset - static_cast<std::size_t>(file_bytes_),
                                            bytes.size()) == bytes;
}

void Spool::clear() {
    memory_.clear();
    if (file_bytes_ == 0) return;
    file_bytes_ = 0;
    if (!truncate_file(file_)) {
        // What follows overwrites it from the start all the same.
    }
}

// The view points into chunk_, which the next read overwrites, so a caller must finish with it
// before reading again.
std::string_view Spool::read_file(std::size_t offset, std::size_t wanted) const {
    if (!chunk_) chunk_.reset(new char[kChunkBytes]);
    for (;;) {
        const long long got = read_from(file_, chunk_.get(), std::min(wanted, kChunkBytes),
                                        static_cast<std::int64_t>(offset));
        if (got > 0) return {chunk_.get(), static_cast<std::size_t>(got)};
        if (got < 0 && interrupted_call()) continue;
        throw ConversionError(Failure::CannotWrite,
                              std::string("the diff's temporary file cannot be read: ") +
                                  (got < 0 ? last_error_text() : "it is short"));
    }
}

// Where the temporary folder cannot be used, or is full, the diff fails
// rather than hold what it cannot write in memory without bound.
void Spool::spill() {
    if (!file_.valid()) {
        file_ = make_temporary_file("diff");
        if (!file_.valid())
            throw ConversionError(Failure::CannotWrite, temporary_room_problem(last_error_text()));
    }
    for (std::size_t done = 0; done < memory_.size();) {
        const long long put = write_at(file_, memory_.data() + done, memory_.size() - done,
                                       file_bytes_ + static_cast<std::int64_t>(done));
        if (put < 0 && interrupted_call()) continue;
        if (put <= 0)
            throw ConversionError(
                Failure::CannotWrite,
                temporary_room_problem(put < 0 ? last_error_text() : "it is full"));
        done += static_cast<std::size_t>(put);
    }
    // Counted only after the last write, so that when one throws, size() is unchanged and memory_
    // still has the bytes.
    file_bytes_ += static_cast<std::int64_t>(memory_.size());
    memory_.clear();
}

}  // namespace bookconv::diff
