#include "driver/convert_book.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "common/encoding_look.hpp"
#include "driver/book_pieces.hpp"
#include "driver/system/book_file.hpp"
#include "driver/system/interruptions.hpp"
#include "driver/system/system_file.hpp"
#include "driver/system/work_file.hpp"
#include "driver/unchanged_check.hpp"
#include "scan/scanner.hpp"

namespace bookconv {
namespace {

// The book's bytes on their way to the reader, looked at for the signs of a
// book saved as UTF-8.
class SniffingSource : public ByteSource {
  public:
    SniffingSource(ByteSource& source, std::atomic<std::uint64_t>* counted)
        : source_(source), counted_(counted) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t got = source_.read(buffer, capacity);
        sniff_.see(buffer, got);
        if (counted_ != nullptr) counted_->fetch_add(got, std::memory_order_relaxed);
        return got;
    }
    EncodingLook look() const { return sniff_.finish(); }

  private:
    ByteSource& source_;
    std::atomic<std::uint64_t>* counted_;
    EncodingSniff sniff_;
};

// The lines of a book read from a stream the caller holds (standard input, a
// pipe), counted as it is read: a pipe cannot be read again, as a file is, to
// find the line of the byte at which a book broke a rule. The line feeds of
// each read are added up, and the last two reads are kept, where such a byte
// is (the scanner reads ahead by a byte at most).
class LineCountingSource : public ByteSource {
  public:
    explicit LineCountingSource(ByteSource& source) : source_(source) {}
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t got = source_.read(buffer, capacity);
        kept_[0] = std::move(kept_[1]);
        kept_[1] = {read_, line_feeds_, std::string(buffer, got)};
        line_feeds_ += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
        read_ += got;
        return got;
    }
    // The line of the byte at `offset`, from 1; 0 when it is not known.
    std::uint64_t line_at(std::uint64_t offset) const {
        for (const Read& kept : kept_) {
            if (offset < kept.start || offset > kept.start + kept.bytes.size()) continue;
            const auto before = static_cast<std::ptrdiff_t>(offset - kept.start);
            return kept.line_feeds_before + 1 +
                   static_cast<std::uint64_t>(
                       std::count(kept.bytes.begin(), kept.bytes.begin() + before, '\n'));
        }
        return 0;
    }

  private:
    struct Read {
        std::uint64_t start = 0;
        std::uint64_t line_feeds_before = 0;
        std::string bytes;
    };
    ByteSource& source_;
    Read kept_[2];
    std::uint64_t read_ = 0;
    std::uint64_t line_feeds_ = 0;
};

// The book as the pieces of a large one read it, by several threads. A held
// signal is looked for every few MiB read (a system call each time), about as
// often as a book read in one go looks for it.
class BookPositions : public PositionalSource {
  public:
    BookPositions(const FileHandle& book, std::atomic<std::uint64_t>* counted)
        : book_(book), counted_(counted) {}
    std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset) override {
        if (unlooked_.fetch_add(capacity, std::memory_order_relaxed) >= kLookEveryBytes) {
            unlooked_.store(0, std::memory_order_relaxed);
            check_interruption();
        }
        const std::size_t got = bookconv::read_at(book_, buffer, capacity, offset);
        if (counted_ != nullptr) counted_->fetch_add(got, std::memory_order_relaxed);
        return got;
    }

  private:
    static constexpr std::uint64_t kLookEveryBytes = 1 << 20;
    const FileHandle& book_;
    std::atomic<std::uint64_t>* counted_;
    std::atomic<std::uint64_t> unlooked_{kLookEveryBytes};  // the first read looks
};

// Whether the book is converted in pieces, on several threads: a large book
// that is read from its start (not a stream the caller holds, which may stand
// anywhere), with nobody observing the conversion tag by tag.
bool in_pieces(const BookFile& book, const BookRequest& request) {
    return request.threads > 1 && request.observer == nullptr && request.book_handle == nullptr &&
           size_of(book.at_open) >= kPiecesFromBytes;
}

// The first step: the book's conversion, into the work file when there is
// one. Returns whether the conversion is the book itself; a conversion to a
// file of its own is written whatever it is, and never found equal. After a
// failure the work file holds every byte converted before the stop.
bool convert(const BookFile& book, WorkFile* work, const BookRequest& request, EncodingLook& look,
             std::optional<LineCountingSource>& counted) {
    const bool pieces = in_pieces(book, request);
    std::optional<WorkFileSink> work_sink;
    // The work file is written here while the pieces are converted on other
    // threads; otherwise a large book's writes get a thread of their own.
    if (work != nullptr)
        work_sink.emplace(work->fd,
                          !pieces && size_of(book.at_open) >= WorkFileSink::kBackgroundBytes,
                          size_of(book.at_open), pieces);
    UnchangedCheck comparison(book.fd, work_sink ? &*work_sink : nullptr);
    // Only in place and for a check is the conversion compared with the book.
    const Destination::Kind kind = request.destination.kind;
    const bool to_file = kind == Destination::Kind::FILE || kind == Destination::Kind::SINK;
    TextWriter converted(kind == Destination::Kind::SINK   ? *request.destination.sink
                         : kind == Destination::Kind::FILE ? static_cast<ByteSink&>(*work_sink)
                                                           : comparison);

    DiscardingSink nowhere;
    const bool traced =
        request.trace != nullptr && request.destination.kind != Destination::Kind::NOWHERE;
    // In pieces the trace comes in each piece's lines at once, and its buffer
    // is memory beside the pieces' slots.
    TextWriter trace(traced ? *request.trace : nowhere, !traced  ? 4096
                                                        : pieces ? kDirectWriteBytes
                                                                 : kStreamBufferBytes);

    // A book read in one go; the comparison looks at what its reader holds
    // until the end, the flush after a failure included.
    std::optional<FdSource> book_source;
    std::optional<SniffingSource> sniffing;
    std::optional<TextReader> reader;
    try {
        if (pieces) {
            BookPositions positions(book.fd, request.bytes_read);
            const PieceSettings settings = pieces_for(size_of(book.at_open), request.threads - 1);
            // In place and for a check, a piece that is its own conversion is
            // only counted by the comparison.
            look = convert_in_pieces(positions, size_of(book.at_open), converted, trace, settings,
                                     to_file ? nullptr : &comparison)
                       .finish();
        } else {
            book_source.emplace(book.fd, Failure::CannotOpenBook);
            ByteSource* source = &*book_source;
            if (request.book_handle != nullptr) source = &counted.emplace(*book_source);
            sniffing.emplace(*source, request.bytes_read);
            // The book read from its start is compared with its conversion
            // where the reader still holds it, which takes keeping the
            // buffer before the last read too: what the converted text's
            // writer holds back is at most a buffer's worth.
            const bool compared = !to_file && request.book_handle == nullptr;
            reader.emplace(*sniffing, kStreamBufferBytes, 0, compared);
            if (compared) comparison.compare_with(*reader);
            ConversionOutput out{converted, trace, request.observer};
            scan_book(*reader, out);
            look = sniffing->look();
        }
        converted.flush();
        trace.flush();
        const bool same = !to_file && comparison.finish();
        if (work_sink) work_sink->finish();
        return same;
    } catch (const ConversionError&) {
        try {
            trace.flush();
            converted.flush();
            if (!to_file) comparison.write_equal_part();
            if (work_sink) work_sink->finish();
        } catch (const ConversionError&) {}
        throw;
    }
}

// The second step: the conversion put where it goes. Sets `replacing` once
// the replacement has begun, from when a signal waits for it to complete.
BookOutcome place(std::optional<WorkFile>& work, const BookFile& book, bool same,
                  const BookRequest& request, bool& replacing) {
    if (request.destination.kind == Destination::Kind::NOWHERE) {
        return same ? BookOutcome::UNCHANGED : BookOutcome::WOULD_CHANGE;
    }
    // The caller's sink has all of it: nothing to put anywhere.
    if (request.destination.kind == Destination::Kind::SINK) return BookOutcome::CONVERTED;
    check_interruption();
    if (same) {
        remove_work_file(*work);
        work.reset();
        return BookOutcome::UNCHANGED;
    }
    replacing = true;
    if (request.destination.kind == Destination::Kind::FILE) {
        write_output(*work, book, request.destination.file, request.directory_syncs);
    } else {
        replace_book(*work, book, request.directory_syncs);
    }
    return BookOutcome::CONVERTED;
}

}  // namespace

BookResult convert_book(const BookRequest& request) {
    std::optional<BookFile> book;
    std::optional<WorkFile> work;
    std::optional<LineCountingSource> counted;
    bool replacing = false;  // from here on a signal waits until the book is replaced
    BookResult result;
    try {
        // The book is opened before anything is created, so that a book that
        // does not exist is never confused with a work file of the same name.
        book.emplace(request.book_handle != nullptr ? adopt_book(request.path, *request.book_handle)
                                                    : open_book(request.path));
        const Destination::Kind kind = request.destination.kind;
        if (kind == Destination::Kind::IN_PLACE) check_replaceable(*book);
        if (kind != Destination::Kind::NOWHERE && kind != Destination::Kind::SINK)
            work = create_work_file(request.reserved_names);
        const bool same =
            convert(*book, work ? &*work : nullptr, request, result.encoding, counted);
        result.outcome = place(work, *book, same, request, replacing);
    } catch (const ConversionError& error) {
        result.outcome = BookOutcome::FAILED;
        result.failure = error.failure();
        result.reason = error.reason();
        // Lines are counted only now, for the book that broke a rule.
        if (error.offset() && book) result.line = line_at(*book, *error.offset());
        // A pipe, which cannot be read again, counted its lines as it was read.
        if (error.offset() && result.line == 0 && counted)
            result.line = counted->line_at(*error.offset());
    } catch (const Interrupted&) {
        result.outcome = BookOutcome::INTERRUPTED;
    } catch (const std::bad_alloc&) {
        // Memory the system would not give (a limit on the address space):
        // this book fails, the run goes on.
        result.outcome = BookOutcome::FAILED;
        result.failure = Failure::CannotWrite;
        result.reason = kOutOfMemory;
    }
    // A failed book's conversion so far is kept under a name of its own, now
    // or at the caller's word.
    if (result.outcome == BookOutcome::FAILED && work) {
        if (!is_kept(*work) && request.name_kept_work_file_later) {
            result.work_to_name = std::make_shared<WorkFile>(std::move(*work));
            work.reset();
        } else if (keep_work_file(*work)) {
            result.work_file = work->name;
        }
    }
    // The run ends by a signal that arrived before the replacement began: a
    // book stopped short leaves nothing.
    if (pending_interruption() != 0 && !replacing) result.outcome = BookOutcome::INTERRUPTED;
    if (result.outcome == BookOutcome::INTERRUPTED && work) {
        remove_work_file(*work);
        result.work_file.clear();
    }
    if (result.outcome == BookOutcome::INTERRUPTED) result.work_to_name.reset();
    return result;
}

}  // namespace bookconv
