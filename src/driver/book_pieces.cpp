#include "driver/book_pieces.hpp"

#include <algorithm>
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

#include "common/failure.hpp"
#include "driver/book_ranges.hpp"
#include "scan/scanner.hpp"

namespace bookconv {
namespace {

using pieces::cut_in;
using pieces::Cuts;
using pieces::kNoStop;
using pieces::RangeSource;

// A piece's reader and writer are smaller than a whole book's: there are
// several of them, and what a piece makes is held in its slot in any case.
constexpr std::size_t kPieceReaderBytes = 64 * 1024;
constexpr std::size_t kPieceWriterBytes = 16 * 1024;
// What a piece's writer holds back, with the tag read last (which may have
// begun before the reader's last read), lies in its reader's two halves.
static_assert(kPieceWriterBytes <= kPieceReaderBytes / 4,
              "half a half is left for the tag being read");

// Appends to a string that can change between writes.
class AppendSink : public ByteSink {
  public:
    void write(const char* data, std::size_t size) override { target->append(data, size); }
    std::string* target = nullptr;
};

// A piece's conversion, compared with the piece's own bytes while the two are
// equal (where the piece's reader still holds them) and kept only from where
// they differ: then the equal part, read from the book, and the rest go to
// the target.
class PieceSink : public ByteSink {
  public:
    PieceSink(PositionalSource& book, const TextReader& reader) : book_(book), reader_(reader) {}

    // A piece beginning at `start`, its conversion going to `target`;
    // compared with the book only with `compare`.
    void begin(std::string* target, std::uint64_t start, bool compare) {
        target_ = target;
        start_ = at_ = start;
        comparing_ = compare;
    }
    void write(const char* data, std::size_t size) override {
        while (comparing_ && size > 0) {
            const std::string_view held = reader_.book_bytes(at_).substr(0, size);
            if (held.empty()) {
                diverge();
                break;
            }
            // memcmp for the whole stretch; the first difference is looked
            // for only in one that differs.
            const std::size_t same =
                std::memcmp(data, held.data(), held.size()) == 0
                    ? held.size()
                    : static_cast<std::size_t>(
                          std::mismatch(data, data + held.size(), held.data()).first - data);
            at_ += same;
            data += same;
            size -= same;
            if (same < held.size()) diverge();
        }
        target_->append(data, size);
    }
    // From here on every byte is kept; the equal part so far goes into the
    // target first, from the reader where it still holds it (a piece that
    // changes mostly does so within its first lines), else from the book.
    void diverge() {
        if (!comparing_) return;
        comparing_ = false;
        const auto equal = static_cast<std::size_t>(at_ - start_);
        const std::string_view held = reader_.book_bytes(start_);
        if (held.size() >= equal) {
            target_->assign(held.data(), equal);
            return;
        }
        target_->resize(equal);
        if (book_.read_at(target_->data(), equal, start_) != equal)
            throw ConversionError(Failure::CannotOpenBook, "it was written to while it was read");
    }
    // Whether every byte so far was the book's, up to `end`.
    bool same_up_to(std::uint64_t end) const { return comparing_ && at_ == end; }

  private:
    PositionalSource& book_;
    const TextReader& reader_;
    std::string* target_ = nullptr;
    std::uint64_t start_ = 0;
    std::uint64_t at_ = 0;  // the conversion so far is the book up to here
    bool comparing_ = false;
};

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
    // Whether the conversion is the piece's bytes [start, end) themselves,
    // which are then not in `book`.
    bool same = false;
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
    PiecePool(PositionalSource& book, const Cuts& cuts, unsigned threads, std::size_t piece_bytes,
              bool compare)
        : book_(book), cuts_(cuts), compare_(compare), slots_(threads + 1) {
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
        // Not begun: every thread may be asleep (see move_to).
        if (next_ <= k) to_work_.notify_one();
        Piece& piece = slots_[k % slots_.size()];
        done_.wait(lock, [&] { return piece.done && piece.index == k; });
        return piece;
    }

    // The writer needs nothing before piece k: the pieces not begun are not
    // converted, and the slots of all are given back.
    void move_to(std::size_t k) {
        wanted_from_.store(k, std::memory_order_relaxed);
        bool freed = false;
        while (released_ < k && released_ < cuts_.count()) {
            Piece& piece = await(released_);
            std::lock_guard lock(mutex_);
            piece.done = false;
            piece.scanner.reset();
            ++released_;
            freed = true;
        }
        if (!freed) return;
        // A thread asleep is woken once a few slots are free, to take them
        // one after another: waking it is a system call and an interrupt of
        // another processor, which the writer pays, and while the writer is
        // the bound it would otherwise pay one for every piece. A thread
        // still awake takes a free slot by itself.
        std::lock_guard lock(mutex_);
        if (released_ + slots_.size() - next_ >= kWakeSlots) to_work_.notify_one();
    }

  private:
    static constexpr std::size_t kWakeSlots = 2;
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        to_work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void work() {
        Worker worker(book_, compare_);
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
        // A piece is compared with its bytes where its reader still holds
        // them, which takes keeping the buffer before the last read (two
        // halves, the same memory): the writer holds back no more than half
        // a half's worth.
        Worker(PositionalSource& book, bool compare)
            : source(book),
              reader(source, compare ? kPieceReaderBytes / 2 : kPieceReaderBytes, 0, compare),
              book_sink(book, reader),
              book_writer(book_sink, kPieceWriterBytes),
              trace_writer(trace_sink, 4096),
              scanner(std::make_unique<BookScanner>()) {}
        RangeSource source;
        TextReader reader;
        PieceSink book_sink;
        AppendSink trace_sink;
        TextWriter book_writer;
        TextWriter trace_writer;
        std::unique_ptr<BookScanner> scanner;
    };

    void convert(Worker& worker, std::size_t k, Piece& piece) {
        piece.converted = false;
        piece.same = false;
        piece.book.clear();
        piece.trace.clear();
        piece.error = nullptr;
        piece.scanner.reset();
        if (k < wanted_from_.load(std::memory_order_relaxed)) return;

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
            worker.book_sink.begin(&piece.book, start, compare_);
            piece.how = worker.scanner->scan(worker.reader, out);
            worker.book_writer.flush();
            worker.trace_writer.flush();
            cut_short = worker.source.cut_short();
            piece.end = worker.source.end();
            piece.at_book_end = worker.source.at_book_end();
            piece.sniff = worker.source.sniff();
            if (cut_short) {
                piece.converted = false;
                worker.book_sink.begin(&piece.book, start, false);
                piece.book.clear();
                piece.trace.clear();
            } else {
                // A piece that stopped at 0x1A has bytes of its own that the
                // conversion lacks, and differs.
                piece.same = worker.book_sink.same_up_to(piece.end);
                if (!piece.same) worker.book_sink.diverge();
            }
            clean = piece.how == ScanEnd::TEXT && !cut_short;
        } catch (...) {
            piece.error = std::current_exception();
            piece.same = false;
            try {
                // What the piece made before the failure, as a whole book's
                // writer would have it.
                worker.book_writer.flush();
                worker.trace_writer.flush();
                worker.book_sink.diverge();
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
    const bool compare_;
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
    PieceWriter(PositionalSource& book, const Cuts& cuts, TextWriter& converted, TextWriter& trace,
                BookEcho* echo)
        : book_(book), cuts_(cuts), out_{converted, trace, nullptr}, echo_(echo) {}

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
                if (piece->same) {
                    out_.book.flush();
                    echo_->same_as_book(piece->start,
                                        static_cast<std::size_t>(piece->end - piece->start));
                } else {
                    out_.book.write_as_is(piece->book.data(), piece->book.size());
                }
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
    BookEcho* const echo_;
    EncodingSniff sniff_;
    std::optional<RangeSource> source_;
    std::optional<TextReader> reader_;
};

}  // namespace

PieceSettings pieces_for(std::uint64_t size, unsigned threads) {
    constexpr std::size_t kLargestPiece = PieceSettings{}.piece_bytes;
    constexpr std::size_t kSmallestPiece = 192 * 1024;
    constexpr std::size_t kSlotBytes = 5 * kLargestPiece;
    constexpr std::uint64_t kPiecesPerThread = 4;
    // Past this many threads the slots would not fit even with the smallest pieces.
    constexpr unsigned kMostThreads = kSlotBytes / kSmallestPiece - 1;
    const std::uint64_t pieces = size / kLargestPiece;
    PieceSettings settings;
    settings.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
        pieces / kPiecesPerThread, 1, std::clamp(threads, 1u, kMostThreads)));
    // Whole pages, so that slots and reads stay aligned as before.
    settings.piece_bytes = std::clamp<std::size_t>(
        kSlotBytes / (settings.threads + 1) / 4096 * 4096, kSmallestPiece, kLargestPiece);
    return settings;
}

EncodingSniff convert_in_pieces(PositionalSource& book, std::uint64_t size, TextWriter& converted,
                                TextWriter& trace, const PieceSettings& settings, BookEcho* echo) {
    const Cuts cuts(size, settings.piece_bytes);
    PieceWriter writer(book, cuts, converted, trace, echo);
    std::optional<PiecePool> pool;
    try {
        pool.emplace(book, cuts, settings.threads, settings.piece_bytes, echo != nullptr);
    } catch (const std::system_error&) {
        return writer.alone();
    }
    return writer.run(*pool);
}

}  // namespace bookconv
