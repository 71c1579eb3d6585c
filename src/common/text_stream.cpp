#include "common/text_stream.hpp"

#include <algorithm>
#include <cstring>

namespace bookconv {

TextReader::TextReader(ByteSource& source, std::size_t buffer_bytes)
    : source_(source), buffer_(new char[buffer_bytes]), capacity_(buffer_bytes) {}

bool TextReader::refill() {
    pos_ = end_ = 0;
    while (!ended_ && end_ == 0) {
        std::size_t got = source_.read(buffer_.get(), capacity_);
        if (got == 0) {
            ended_ = true;
            break;
        }
        char* const data = buffer_.get();
        if (const void* eof = std::memchr(data, 0x1A, got)) {
            got = static_cast<std::size_t>(static_cast<const char*>(eof) - data);
            ended_ = true;
        }
        // Squeeze out carriage returns; a chunk made only of them yields nothing
        // and the loop reads on.
        const char* cr = static_cast<const char*>(std::memchr(data, '\r', got));
        std::size_t kept = cr ? static_cast<std::size_t>(cr - data) : got;
        for (std::size_t from = kept; from < got;) {
            ++from;  // skip the carriage return
            const char* next = static_cast<const char*>(std::memchr(data + from, '\r', got - from));
            const std::size_t stop = next ? static_cast<std::size_t>(next - data) : got;
            std::memmove(data + kept, data + from, stop - from);
            kept += stop - from;
            from = stop;
        }
        end_ = kept;
    }
    return end_ != 0;
}

// A line feed needs room for two bytes.
TextWriter::TextWriter(ByteSink& sink, std::size_t buffer_bytes)
    : sink_(sink), capacity_(std::max<std::size_t>(buffer_bytes, 2)) {
    buffer_.reset(new char[capacity_]);
}

void TextWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        const std::size_t plain =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data())
               : bytes.size();
        for (std::size_t done = 0; done < plain;) {
            if (used_ == capacity_) drain();
            const std::size_t step = std::min(plain - done, capacity_ - used_);
            std::memcpy(buffer_.get() + used_, bytes.data() + done, step);
            used_ += step;
            done += step;
        }
        if (!lf) return;
        put('\n');
        bytes.remove_prefix(plain + 1);
    }
}

void TextWriter::drain() {
    if (used_ == 0) return;
    const std::size_t size = used_;
    used_ = 0;  // a sink that throws leaves nothing to be written twice
    sink_.write(buffer_.get(), size);
}

}  // namespace bookconv
