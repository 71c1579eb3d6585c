// Books are read and written as text streams with the line-end conventions of
// the format, the same on every platform:
//   reading: every carriage return (0x0D) is discarded wherever it stands, and a
//            byte 0x1A ends the input as if the file ended there;
//   writing: every line feed (0x0A) goes out as 0x0D 0x0A; nothing is added at
//            the end.
// Both sides work on large buffers, so that running text can be moved in bulk.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace bookconv {

// Where raw bytes come from: a file, or a buffer in a test.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to capacity bytes; returns 0 only at the end of the input.
    // Throws ConversionError when the input cannot be read.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// Where raw bytes go to. Either takes every byte or throws ConversionError.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

inline constexpr std::size_t kStreamBufferBytes = 256 * 1024;
inline constexpr int kEndOfText = -1;

class TextReader {
  public:
    explicit TextReader(ByteSource& source, std::size_t buffer_bytes = kStreamBufferBytes);

    // The next byte (0..255), or kEndOfText.
    int get() {
        if (pos_ == end_ && !refill()) return kEndOfText;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    // The bytes that are ready now, at least one unless the text has ended.
    // Lets the scanner copy running text without going byte by byte.
    std::string_view available() {
        if (pos_ == end_ && !refill()) return {};
        return {buffer_.get() + pos_, end_ - pos_};
    }
    void consume(std::size_t count) { pos_ += count; }

  private:
    bool refill();

    ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

class TextWriter {
  public:
    explicit TextWriter(ByteSink& sink, std::size_t buffer_bytes = kStreamBufferBytes);

    void put(char byte) {
        if (capacity_ - used_ < 2) drain();
        if (byte == '\n') buffer_[used_++] = '\r';
        buffer_[used_++] = byte;
    }
    void write(std::string_view bytes);

    // Hands every buffered byte to the sink.
    void flush() { drain(); }

  private:
    void drain();

    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace bookconv
