#include "driver/book_pieces.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan/scanner.hpp"

namespace bookconv {
namespace {

// A range that runs on to the book's end.
constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// A piece's reader and writer are smaller than a whole book's: there are
// several of them, and what a piece makes is held in its slot in any case.
constexpr std::size_t kPieceReaderBytes = 64 * 1024;
constexpr std::size_t kPieceWriterBytes = 32 * 1024;

// Where the pieces are cut. Piece k's stretch is [k * P, (k + 1) * P); the
// piece begins after the first line feed at or after k * P - 1 (so a line
// feed at the stretch's last byte but one cuts right at its start), if that
// line feed lies before the next stretch's. A range of the book that begins
// at a cut in stretch j therefore ends after the first line feed at or after
// (j + 1) * P - 1, which is the next cut there is.
class Cuts {
  public:
    Cuts(std::uint64_t size, std::size_t piece_bytes)
        : piece_bytes_(piece_bytes), count_((size + piece_bytes - 1) / piece_bytes) {}

    std::size_t count() const { return static_cast<std::size_t>(count_); }
    // The piece whose cut `offset` is.
    std::size_t piece_at(std::uint64_t offset) const {
        return static_cast<std::size_t>(offset / piece_bytes_);
    }
    // Where a range that begins in piece k's stretch looks for its end.
    std::uint64_t stop_of(std::size_t piece) const {
        return piece + 1 < count_ ? (piece + 1) * piece_bytes_ - 1 : kNoStop;
    }
    // The first line feed of piece k's stretch is looked for here, up to stop_of(k).
    std::uint64_t search_from(std::size_t piece) const { return piece * piece_bytes_ - 1; }
    // Where a piece's range that has no line feed yet is given up. The last
    // piece, which runs on to the book's end, gets there only if the book
    // has grown since it was cut.
    std::uint64_t give_up_from(std::size_t piece) const {
        return (piece + 1) * piece_bytes_ - 1 + piece_bytes_ / 8;
    }

  private:
    std::uint64_t piece_bytes_;
    std::uint64_t count_;
};

// One range of the book as a stream: from `start` up to and with the first
// line feed at or after `stop_from`, or on to the book's end. A range may be
// given up at `give_up_from`, if it has no line feed by then: it ends there,
// cut short. What it gives is looked at for the signs of UTF-8.
class RangeSource : public ByteSource {
  public:
    explicit RangeSource(PositionalSource& book) : book_(book) {}

    void aim(std::uint64_t start, std::uint64_t stop_from, std::uint64_t give_up_from = kNoStop) {
        at_ = start;
        stop_from_ = stop_from;
        give_up_from_ = give_up_from;
        done_ = at_book_end_ = cut_short_ = false;
        sniff_ = EncodingSniff();
    }

    std::size_t read(char* buffer, std::size_t capacity) override {
        if (done_) return 0;
        if (at_ >= give_up_from_) {
            done_ = cut_short_ = true;
            return 0;
        }
        std::size_t got = book_.read_at(buffer, capacity, at_);
        if (got == 0) {
            done_ = at_book_end_ = true;
            return 0;
        }
        if (stop_from_ != kNoStop && at_ + got > stop_from_) {
            const std::size_t from =
                at_ >= stop_from_ ? 0 : static_cast<std::size_t>(stop_from_ - at_);
            if (const void* line_feed = std::memchr(buffer + from, '\n', got - from)) {
                got = static_cast<std::size_t>(static_cast<const char*>(line_feed) - buffer) + 1;
                done_ = true;
            }
        }
        at_ += got;
        sniff_.see(buffer, got);
        return got;
    }

    // Where the range ended, once read to its end.
    std::uint64_t end() const { return at_; }
    // Whether it ended with the book rather than at a cut.
    bool at_book_end() const { return at_book_end_; }
    // Whether it was given up before its end.
    bool cut_short() const { return cut_short_; }
    const EncodingSniff& sniff() const { return sniff_; }

  private:
    PositionalSource& book_;
    std::uint64_t at_ = 0;
    std::uint64_t stop_from_ = kNoStop;
    std::uint64_t give_up_from_ = kNoStop;
    bool done_ = false;
    bool at_book_end_ = false;
    bool cut_short_ = false;
    EncodingSniff sniff_;
};

// Appends to a string that can change between writes.
class AppendSink : public ByteSink {
  public:
    void write(const char* data, std::size_t size) override { target->append(data, size); }
    std::string* target = nullptr;
};

// The cut that begins piece k (k > 0): after the first line feed in
// [search_from, stop), or nothing.
std::optional<std::uint64_t> cut_in(PositionalSource& book, std::uint64_t from,
                                    std::uint64_t stop) {
    char window[4096];
    while (from < stop) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, stop - from));
        const std::size_t got = book.read_at(window, want, from);
        if (got == 0) return std::nullopt;
        if (const void* line_feed = std::memchr(window, '\n', got))
            return from + static_cast<std::uint64_t>(static_cast<const char*>(line_feed) - window) +
                   1;
        from += got;
    }
    return std::nullopt;
}

// A piece's conversion, in a slot of its own until the writer is done with it.
struct Piece {
    std::size_t index = 0;
    bool done = false;
    // Whether the piece was converted: it has a cut (a line feed in its
    // stretch) and was still wanted. A failure to read while looking for
    // the cut leaves it unconverted, with the error.
    bool converted = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool at_book_end = false;
    ScanEnd how = ScanEnd::TEXT;
    std::string book;
    std::string trace;
    EncodingSniff sniff;
    std::exception_ptr error;
    // A piece that ended inside markup hands on its scanner, to go on from there.
    std::unique_ptr<BookScanner> scanner;
};

// The threads converting pieces ahead of the writer, into a ring of slots:
// piece k goes into slot k % slots once the writer is done with piece
// k - slots, so that what is held stays bounded whatever the book's size.
class PiecePool {
  public:
    // One slot more than there are threads: the one being written.
    PiecePool(PositionalSource& book, const Cuts& cuts, unsigned threads, std::size_t piece_bytes)
        : book_(book), cuts_(cuts), slots_(threads + 1) {
        // Room for a piece's conversion, which is seldom much larger.
        for (Piece& piece : slots_) piece.book.reserve(piece_bytes + piece_bytes / 8);
        threads_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No more threads may start (a limit on the user's processes):
            // those there are convert all the pieces; without any, the
            // caller converts the book itself.
            if (threads_.empty()) throw;
        } catch (...) {
            stop();
            throw;
        }
    }
    ~PiecePool() { stop(); }
    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;

    // Piece k, once converted; the writer's until it moves past it.
    Piece& await(std::size_t k) {
        std::unique_lock lock(mutex_);
        Piece& piece = slots_[k % slots_.size()];
        done_.wait(lock, [&] { return piece.done && piece.index == k; });
        return piece;
    }

    // The writer needs nothing before piece k: the pieces not begun are not
    // converted, and the slots of all are given back.
    void move_to(std::size_t k) {
        wanted_from_.store(k, std::memory_order_relaxed);
        while (released_ < k && released_ < cuts_.count()) {
            Piece& piece = await(released_);
            std::lock_guard lock(mutex_);
            piece.done = false;
            piece.scanner.reset();
            ++released_;
            // One slot is free: one thread can take a piece.
            to_work_.notify_one();
        }
    }

  private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        to_work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void work() {
        Worker worker(book_);
        for (;;) {
            std::size_t k;
            Piece* piece;
            {
                std::unique_lock lock(mutex_);
                to_work_.wait(lock, [&] {
                    return stopping_ || next_ >= cuts_.count() || next_ < released_ + slots_.size();
                });
                if (stopping_ || next_ >= cuts_.count()) return;
                k = next_++;
                piece = &slots_[k % slots_.size()];
            }
            convert(worker, k, *piece);
            {
                std::lock_guard lock(mutex_);
                piece->index = k;
                piece->done = true;
            }
            done_.notify_all();
        }
    }

    // What a thread keeps from one piece to the next.
    struct Worker {
        explicit Worker(PositionalSource& book)
            : source(book),
              reader(source, kPieceReaderBytes),
              book_writer(book_sink, kPieceWriterBytes),
              trace_writer(trace_sink, 4096),
              scanner(std::make_unique<BookScanner>()) {}
        RangeSource source;
        TextReader reader;
        AppendSink book_sink;
        AppendSink trace_sink;
        TextWriter book_writer;
        TextWriter trace_writer;
        std::unique_ptr<BookScanner> scanner;
    };

    void convert(Worker& worker, std::size_t k, Piece& piece) {
        piece.converted = false;
        piece.book.clear();
        piece.trace.clear();
        piece.error = nullptr;
        piece.scanner.reset();
        if (k < wanted_from_.load(std::memory_order_relaxed)) return;
        worker.book_sink.target = &piece.book;
        worker.trace_sink.target = &piece.trace;
        ConversionOutput out{worker.book_writer, worker.trace_writer, nullptr};
        bool clean = false;
        bool cut_short = false;
        try {
            std::uint64_t start = 0;
            if (k > 0) {
                // The last piece's stretch, too, ends where it did when the
                // book was cut.
                const std::optional<std::uint64_t> cut = cut_in(
                    book_, cuts_.search_from(k), std::min(cuts_.stop_of(k), cuts_.give_up_from(k)));
                if (!cut) return;  // the piece before runs on over this stretch
                start = *cut;
            }
            piece.converted = true;
            piece.start = start;
            // A piece runs on past its stretch to the next line feed, but
            // only about as far as its slot has room for: a longer line
            // (a book with few line feeds or none) is left to the writer,
            // which streams it, so that no slot holds the conversion of
            // megabytes.
            worker.source.aim(start, cuts_.stop_of(k), cuts_.give_up_from(k));
            worker.reader.restart(start);
            piece.how = worker.scanner->scan(worker.reader, out);
            worker.book_writer.flush();
            worker.trace_writer.flush();
            cut_short = worker.source.cut_short();
            if (cut_short) {
                piece.converted = false;
                piece.book.clear();
                piece.trace.clear();
            }
            piece.end = worker.source.end();
            piece.at_book_end = worker.source.at_book_end();
            piece.sniff = worker.source.sniff();
            clean = piece.how == ScanEnd::TEXT && !cut_short;
        } catch (...) {
            piece.error = std::current_exception();
            try {
                // What the piece made before the failure, as a whole book's
                // writer would have it.
                worker.book_writer.flush();
                worker.trace_writer.flush();
            } catch (...) {}
        }
        // A scanner left inside markup goes with the piece, or is dropped.
        if (!clean) {
            if (!piece.error && !cut_short && piece.how == ScanEnd::MARKUP)
                piece.scanner = std::move(worker.scanner);
            worker.scanner = std::make_unique<BookScanner>();
        }
    }

    PositionalSource& book_;
    const Cuts& cuts_;
    std::vector<Piece> slots_;
    std::mutex mutex_;
    std::condition_variable to_work_;
    std::condition_variable done_;
    std::size_t next_ = 0;      // the next piece a thread takes
    std::size_t released_ = 0;  // the writer is done with the pieces before
    bool stopping_ = false;
    std::atomic<std::size_t> wanted_from_{0};
    std::vector<std::thread> threads_;
};

// The writer's side: the pieces in order, and the book read on alone where a
// piece ended inside markup.
class PieceWriter {
  public:
    PieceWriter(PositionalSource& book, const Cuts& cuts, TextWriter& converted, TextWriter& trace)
        : book_(book), cuts_(cuts), out_{converted, trace, nullptr} {}

    // The whole book on this thread alone, range after range.
    EncodingSniff alone() {
        BookScanner scanner;
        for (std::optional<std::uint64_t> at = 0; at;) at = read_on(scanner, *at);
        return sniff_;
    }

    EncodingSniff run(PiecePool& pool) {
        std::uint64_t position = 0;  // everything before is written
        for (std::size_t k = 0;;) {
            std::optional<std::uint64_t> next;
            Piece* piece = k < cuts_.count() ? &pool.await(k) : nullptr;
            // The piece that begins here could not even look for its cut.
            if (piece != nullptr && piece->error && !piece->converted)
                std::rethrow_exception(piece->error);
            if (piece == nullptr || !piece->converted || piece->start != position) {
                // No piece of the pool begins here (the book grew since it
                // was cut, or changed under the threads): read on from here.
                BookScanner scanner;
                next = read_on(scanner, position);
            } else {
                out_.book.write_as_is(piece->book.data(), piece->book.size());
                out_.trace.write_as_is(piece->trace.data(), piece->trace.size());
                if (piece->error) std::rethrow_exception(piece->error);
                sniff_.append(piece->sniff);
                if (piece->how == ScanEnd::END_BYTE || piece->at_book_end) return sniff_;
                next = piece->end;
                if (piece->how == ScanEnd::MARKUP) next = read_on(*piece->scanner, *next);
            }
            if (!next) return sniff_;
            position = *next;
            k = cuts_.piece_at(position);
            pool.move_to(k);
        }
    }

  private:
    // Goes on with `scanner` from `position`, one range after another, until
    // a range ends in running text at a cut (returned) or the book ends.
    std::optional<std::uint64_t> read_on(BookScanner& scanner, std::uint64_t position) {
        if (!source_) {
            source_.emplace(book_);
            reader_.emplace(*source_, kPieceReaderBytes);
        }
        for (;;) {
            source_->aim(position, cuts_.stop_of(cuts_.piece_at(position)));
            reader_->restart(position);
            const ScanEnd how = scanner.scan(*reader_, out_);
            sniff_.append(source_->sniff());
            if (how == ScanEnd::END_BYTE || source_->at_book_end()) return std::nullopt;
            position = source_->end();
            if (how == ScanEnd::TEXT) return position;
        }
    }

    PositionalSource& book_;
    const Cuts& cuts_;
    ConversionOutput out_;
    EncodingSniff sniff_;
    std::optional<RangeSource> source_;
    std::optional<TextReader> reader_;
};

}  // namespace

EncodingSniff convert_in_pieces(PositionalSource& book, std::uint64_t size, TextWriter& converted,
                                TextWriter& trace, const PieceSettings& settings) {
    const Cuts cuts(size, settings.piece_bytes);
    PieceWriter writer(book, cuts, converted, trace);
    std::optional<PiecePool> pool;
    try {
        pool.emplace(book, cuts, settings.threads, settings.piece_bytes);
    } catch (const std::system_error&) {
        return writer.alone();
    }
    return writer.run(*pool);
}

}  // namespace bookconv
