// A book served from memory, for the tests, the fuzz target and the
// benchmarks (the sink that keeps bytes in memory, StringSink, is the
// program's own, in common/text_stream.hpp).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text_stream.hpp"

namespace bookconv {

// Serves a buffer, at most chunk bytes per read, so tests can cut the input at
// every point where a reader refills.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes, std::size_t chunk = std::string_view::npos)
        : bytes_(bytes), chunk_(chunk) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, chunk_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view bytes_;
    std::size_t chunk_;
};

}  // namespace bookconv
