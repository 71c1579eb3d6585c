// What a book produces for the run's outputs (its held trace, the pieces of
// its report) before it is that book's turn to be written out: kept in
// memory while it is small, and beyond that in one unnamed temporary file of
// the run, so that memory does not grow with the size of a book, nor with
// the number of books that finished ahead of their turn. Where the temporary
// folder cannot be used, what the run holds stays in memory up to a bound for
// the whole run (so that a run that holds little needs no folder at all); past
// it, the spill that needs more fails its book, naming the folder and the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_stream.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {

// The run's temporary file: stretches of bytes appended by any thread and
// read back by where they were put. Made when first needed, in $TMPDIR or
// the current folder, without a name, so that nothing is left behind by any
// end of the run (on Windows: in the user's temporary folder, deleted by the
// system when the run's handle closes, however the run ends).
class SpillFile {
  public:
    // What the spills of a run may hold in memory, together, when the file
    // cannot be had.
    static constexpr std::size_t kMostHeldBytes = 16 << 20;

    struct Stretch {
        std::int64_t offset;
        std::size_t size;
    };
    // Appends `bytes`; false when there is no temporary file to put them in
    // (tried once: a folder that cannot be used is not tried again).
    bool append(const std::string& bytes, Stretch& stretch);
    // Hands a stretch put earlier to `out`.
    void read(const Stretch& stretch, ByteSink& out);

    // Takes `bytes` more of the run's bound for what stays in memory; false
    // when the bound would be passed. give_back() returns them.
    bool hold(std::size_t bytes);
    void give_back(std::size_t bytes);
    // Why the file could not be had, for a message.
    std::string problem() const;

  private:
    mutable std::mutex mutex_;
    FileHandle fd_;
    bool unusable_ = false;
    std::string why_unusable_;
    std::int64_t end_ = 0;
    std::size_t held_ = 0;
};

// Bytes kept for later: a sink now, replayed once when their turn comes.
class Spill : public ByteSink {
  public:
    static constexpr std::size_t kMemoryBytes = 64 * 1024;

    explicit Spill(SpillFile& file) : file_(file) {}
    void write(const char* data, std::size_t size) override;
    void append(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    bool empty() const { return stretches_.empty() && memory_.empty(); }
    // Everything written, in order, to `out`.
    void replay(ByteSink& out);

    ~Spill() override;

  private:
    SpillFile& file_;
    std::vector<SpillFile::Stretch> stretches_;
    std::string memory_;
    std::size_t held_ = 0;  // of the run's bound, beyond kMemoryBytes
};

}  // namespace bookconv::cli
