// Bytes a diff keeps for later, in memory up to a size and beyond it in an
// unnamed temporary file: a hunk's lines until its header can be written, and
// long lines while they are compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/system/system_file.hpp"

namespace bookconv::diff {

// The bytes are kept in memory until they reach `memory_bytes`, then written
// to the file, which is made when first needed; where none can be made, or the
// disk is full, append() throws ConversionError(CannotWrite), naming the
// folder: memory never grows past `memory_bytes` and a line.
class Spool {
  public:
    explicit Spool(std::size_t memory_bytes) : memory_bytes_(memory_bytes) {}
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void append(std::string_view bytes);
    std::size_t size() const { return static_cast<std::size_t>(file_bytes_) + memory_.size(); }

    // Everything appended, in order, to `piece`, in pieces.
    template <typename Piece>
    void replay(Piece&& piece) const {
        for (std::size_t done = 0; done < static_cast<std::size_t>(file_bytes_);) {
            const std::string_view got =
                read_file(done, static_cast<std::size_t>(file_bytes_) - done);
            piece(got);
            done += got.size();
        }
        if (!memory_.empty()) piece(std::string_view(memory_));
    }

    // Whether the bytes from `offset` on begin with `bytes`.
    bool holds_at(std::size_t offset, std::string_view bytes) const;

    void clear();

  private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // Up to `wanted` bytes of the file from `offset` on (at least one).
    std::string_view read_file(std::size_t offset, std::size_t wanted) const;

    void spill();

    const std::size_t memory_bytes_;
    std::string memory_;
    FileHandle file_;
    std::int64_t file_bytes_ = 0;
    mutable std::unique_ptr<char[]> chunk_;
};

}  // namespace bookconv::diff
