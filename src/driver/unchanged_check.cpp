#include "driver/unchanged_check.hpp"

#include <algorithm>
#include <cstring>

#include "common/failure.hpp"

namespace bookconv {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

UnchangedCheck::UnchangedCheck(const FileHandle& book, ByteSink* work) : book_(book), work_(work) {}

std::string_view UnchangedCheck::book_at(std::uint64_t offset, std::size_t size) {
    if (reader_ != nullptr) {
        const std::string_view held = reader_->book_bytes(offset);
        if (!held.empty()) return held.substr(0, size);
    }
    if (!buffer_) buffer_.reset(new char[kChunk]);
    const std::size_t want = std::min(kChunk, size);
    return {buffer_.get(), read_at(book_, buffer_.get(), want, offset)};
}

void UnchangedCheck::write(const char* data, std::size_t size) {
    if (differs_) {
        if (work_ != nullptr) work_->write(data, size);
        return;
    }
    for (std::size_t done = 0; done < size;) {
        // Fewer bytes than asked for where the reader's buffer ends, or the
        // book; none past the book's end.
        const std::string_view theirs = book_at(compared_, size - done);
        const char* const ours = data + done;
        // Whole stretches are compared with memcmp; only the one that differs
        // is looked at again for its first differing byte.
        if (!theirs.empty() && std::memcmp(ours, theirs.data(), theirs.size()) == 0) {
            compared_ += theirs.size();
            done += theirs.size();
            continue;
        }
        const std::size_t same = static_cast<std::size_t>(
            std::mismatch(ours, ours + theirs.size(), theirs.data()).first - ours);
        diverge(compared_ + same, {ours + same, size - done - same});
        return;
    }
}

void UnchangedCheck::same_as_book(std::uint64_t offset, std::size_t size) {
    if (!differs_ && offset == compared_) {
        compared_ += size;
        return;
    }
    // Not where the conversion stands: it differs from here on.
    if (!differs_) diverge(compared_);
    if (work_ == nullptr) return;
    if (!buffer_) buffer_.reset(new char[kChunk]);
    for (std::size_t done = 0; done < size;) {
        const std::size_t want = std::min(kChunk, size - done);
        if (read_at(book_, buffer_.get(), want, offset + done) != want)
            throw ConversionError(Failure::CannotOpenBook, "it was written to while it was read");
        write(buffer_.get(), want);
        done += want;
    }
}

bool UnchangedCheck::finish() {
    if (differs_) return false;
    char beyond;
    // A book with bytes beyond its conversion (after a 0x1A, say) changes.
    if (read_at(book_, &beyond, 1, compared_) != 0) {
        diverge(compared_);
        return false;
    }
    return true;
}

void UnchangedCheck::write_equal_part() {
    if (!differs_) diverge(compared_);
}

void UnchangedCheck::diverge(std::uint64_t equal_bytes, std::string_view then) {
    differs_ = true;
    compared_ = equal_bytes;
    write_equal(equal_bytes, then);
    if (reader_ != nullptr) reader_->stop_keeping_previous();
}

// The equal part comes from the reader where it still holds it, else from
// the book; a small book's equal part and what follows it go out together, in
// one write.
void UnchangedCheck::write_equal(std::uint64_t equal_bytes, std::string_view then) {
    if (work_ == nullptr) return;
    if (!buffer_) buffer_.reset(new char[kChunk]);
    for (std::uint64_t at = 0; at < equal_bytes;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, equal_bytes - at));
        std::string_view part =
            reader_ != nullptr ? reader_->book_bytes(at).substr(0, want) : std::string_view();
        if (part.empty()) {
            if (read_at(book_, buffer_.get(), want, at) != want)
                throw ConversionError(Failure::CannotOpenBook,
                                      "it was written to while it was read");
            part = {buffer_.get(), want};
        }
        at += part.size();
        if (at == equal_bytes && part.size() + then.size() <= kChunk) {
            if (part.data() != buffer_.get()) std::memmove(buffer_.get(), part.data(), part.size());
            if (!then.empty()) std::memcpy(buffer_.get() + part.size(), then.data(), then.size());
            work_->write(buffer_.get(), part.size() + then.size());
            return;
        }
        work_->write(part.data(), part.size());
    }
    if (!then.empty()) work_->write(then.data(), then.size());
}

}  // namespace bookconv
