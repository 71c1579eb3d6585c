#include "cli/run/book_diff.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cli/encoding/cp932.hpp"
#include "cli/system/console.hpp"
#include "common/failure.hpp"
#include "diff/unified_diff.hpp"
#include "driver/system/book_file.hpp"

namespace bookconv::cli {
namespace {

// Up to this size a book's conversion is held in memory for its diff; a
// larger one is diffed as it is made.
constexpr std::uint64_t kHeldBookBytes = 1 << 20;

// The conversion on its way from the converting thread to the diff: pieces
// queued up to a size, the writer waiting while it is full.
class Queue {
  public:
    static constexpr std::size_t kMostBytes = 1 << 20;

    void put(const char* data, std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queued_ < kMostBytes || abandoned_; });
        // A diff that failed reads no more; the conversion runs out unheard.
        if (abandoned_) return;
        pieces_.emplace_back(data, size);
        queued_ += size;
        ready_.notify_one();
    }
    std::size_t take(char* buffer, std::size_t capacity) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !pieces_.empty() || closed_; });
        if (pieces_.empty()) return 0;
        std::string& front = pieces_.front();
        const std::size_t given = std::min(capacity, front.size() - taken_);
        std::memcpy(buffer, front.data() + taken_, given);
        taken_ += given;
        if (taken_ == front.size()) {
            queued_ -= front.size();
            pieces_.pop_front();
            taken_ = 0;
            room_.notify_one();
        }
        return given;
    }
    // The conversion is over, done or failed.
    void close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    void abandon() {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        room_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<std::string> pieces_;
    std::size_t queued_ = 0;
    std::size_t taken_ = 0;  // of the front piece
    bool closed_ = false;
    bool abandoned_ = false;
};

class QueueSink : public ByteSink {
  public:
    explicit QueueSink(Queue& queue) : queue_(queue) {}
    void write(const char* data, std::size_t size) override { queue_.put(data, size); }

  private:
    Queue& queue_;
};

class QueueSource : public ByteSource {
  public:
    explicit QueueSource(Queue& queue) : queue_(queue) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
        return queue_.take(buffer, capacity);
    }

  private:
    Queue& queue_;
};

// The book from its first byte, read at explicit offsets: the conversion's
// reads through a duplicate of the same handle never move this one's place.
class BookAgain : public ByteSource {
  public:
    explicit BookAgain(const FileHandle& file) : file_(file) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t got = read_at(file_, buffer, capacity, offset_);
        offset_ += got;
        return got;
    }

  private:
    const FileHandle& file_;
    std::uint64_t offset_ = 0;
};

// A book's conversion, held whole.
class HeldConversion : public ByteSink, public ByteSource {
  public:
    void write(const char* data, std::size_t size) override { bytes_.append(data, size); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t given = std::min(capacity, bytes_.size() - taken_);
        std::memcpy(buffer, bytes_.data() + taken_, given);
        taken_ += given;
        return given;
    }

  private:
    std::string bytes_;
    std::size_t taken_ = 0;
};

// A line of the book as a terminal is to show it: in UTF-8, decoded piece by
// piece, a character cut between pieces completed by the next; and with the
// bytes that would drive the terminal in caret notation.
ShowContent shown_lines(const DiffStyle& style) {
    auto decoder = std::make_shared<Utf8Decoder>();
    return [decoder, style](std::string_view piece, bool line_ends, std::string& shown) {
        std::string decoded;
        if (style.utf8) {
            decoder->decode(piece, decoded);
            if (line_ends) decoder->finish(decoded);
        } else {
            decoded.assign(piece);
        }
        if (!style.show_controls) {
            shown += decoded;
            return;
        }
        // Only the CR at the end of a line's content is the CR of a CR LF.
        show_controls(decoded, style.utf8, line_ends, shown);
    };
}

}  // namespace

BookResult diff_book(BookRequest request, const std::string& name, const DiffStyle& style,
                     ByteSink& out) {
    BookResult result;
    std::optional<BookFile> opened;
    if (request.book_handle == nullptr) {
        try {
            opened.emplace(open_book(request.path));
        } catch (const ConversionError& error) {
            result.failure = error.failure();
            result.reason = error.reason();
            return result;
        }
        request.book_handle = &opened->fd;
    }
    request.trace = nullptr;
    DiffOptions options;
    // Through a pipe the header holds the name as the file system has it, for
    // patch to find; the UTF-8 view is for reading, its header too.
    std::string shown_name;
    if (style.utf8) append_name(name, true, shown_name);
    options.book_name = style.utf8 ? std::string_view(shown_name) : std::string_view(name);
    options.colour = style.colour;
    if (style.utf8 || style.show_controls) options.show = shown_lines(style);
    BookAgain old_side(*request.book_handle);
    bool differ = false;
    std::optional<ConversionError> diff_failed;
    bool out_of_memory = false;

    // Every book here is a regular file: one opened by its name, or standard
    // input as one (itself, or a copy).
    FileStamp stamp;
    if (opened) stamp = opened->at_open;
    const bool known = opened || stamp_of(*request.book_handle, stamp);
    // Most books are small: converted whole first, then compared, which
    // spares a thread and its hand-offs per book. A larger one is diffed as it
    // is converted on a thread of its own; where none can start (a limit on
    // the user's processes), it is held whole as well.
    bool held = known && size_of(stamp) <= kHeldBookBytes;
    if (!held) {
        Queue queue;
        QueueSink to_diff(queue);
        request.destination = Destination::to_sink(to_diff);
        std::thread converting;
        try {
            converting = std::thread([&] {
                result = convert_book(request);
                queue.close();
            });
        } catch (const std::system_error&) {
            held = true;
        }
        if (!held) {
            QueueSource new_side(queue);
            try {
                differ = write_unified_diff(old_side, new_side, out, options);
            } catch (const ConversionError& error) {
                diff_failed = error;
                queue.abandon();
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
                queue.abandon();
            }
            converting.join();
            if (result.outcome != BookOutcome::CONVERTED) return result;
        }
    }
    if (held) {
        HeldConversion converted;
        request.destination = Destination::to_sink(converted);
        result = convert_book(request);
        if (result.outcome != BookOutcome::CONVERTED) return result;
        try {
            differ = write_unified_diff(old_side, converted, out, options);
        } catch (const ConversionError& error) {
            diff_failed = error;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    }
    if (out_of_memory) {
        result.outcome = BookOutcome::FAILED;
        result.failure = Failure::CannotWrite;
        result.reason = kOutOfMemory;
        return result;
    }
    if (diff_failed) {
        result.outcome = BookOutcome::FAILED;
        result.failure = diff_failed->failure();
        result.reason = diff_failed->reason();
        return result;
    }
    result.outcome = differ ? BookOutcome::WOULD_CHANGE : BookOutcome::UNCHANGED;
    return result;
}

void StandardOutputSink::write(const char* data, std::size_t size) {
    if (!write_all(1, data, size))
        throw ConversionError(Failure::CannotWrite,
                              std::string("standard output: ") + std::strerror(errno));
}

}  // namespace bookconv::cli
