// Converting one book: the driver's whole job. It prints nothing itself but
// the trace and never ends the process; the command line reports what became
// of the book.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/conversion_observer.hpp"
#include "common/encoding_look.hpp"
#include "common/failure.hpp"
#include "common/text_stream.hpp"
#include "driver/system/replacement.hpp"
#include "driver/system/work_file.hpp"

namespace bookconv {

// Where a book's conversion goes.
struct Destination {
    enum class Kind {
        IN_PLACE,  // it replaces the book
        FILE,      // it goes to a file of its own (made, or replaced as a whole), the book stays
        NOWHERE,   // a check: it is only compared with the book, nothing is created
        SINK,      // it is handed to the caller's sink as it is made (standard output, a
                   // diff); nothing is created and the book stays
    };
    Kind kind = Kind::IN_PLACE;
    // For FILE: the folder given (made if need be, entered as named) and the
    // path below it; see OutputPath.
    OutputPath file;
    // For SINK: where the conversion goes. What was handed to it stays there
    // when the book fails later on.
    ByteSink* sink = nullptr;

    static Destination in_place() { return {}; }
    static Destination to_file(OutputPath file) { return {Kind::FILE, std::move(file), nullptr}; }
    static Destination nowhere() { return {Kind::NOWHERE, {}, nullptr}; }
    static Destination to_sink(ByteSink& sink) { return {Kind::SINK, {}, &sink}; }
};

struct BookRequest {
    std::string path;
    // A book the caller has open already (standard input, or a book it reads
    // beside the conversion): read through a duplicate of this handle,
    // `path` being only its name. Only with NOWHERE or SINK. nullptr: open
    // `path`.
    const FileHandle* book_handle = nullptr;
    Destination destination = Destination::in_place();
    // Where a batch collects the folders to sync once at its end; without
    // it, the book's folder is synced right after its replacement.
    DirectorySyncs* directory_syncs = nullptr;
    // Told of every rewrite and drop, for a report; may be nullptr.
    ConversionObserver* observer = nullptr;
    // Where the trace goes, in the book's bytes; nullptr: nowhere. A check
    // prints no trace.
    ByteSink* trace = nullptr;
    // Names in the current folder that outputs of the run will take: never
    // a work file's. May be nullptr.
    const std::set<std::string>* reserved_names = nullptr;
    // Threads the book's conversion may take: a large book is converted in
    // pieces on all but one of them, and written on that one.
    unsigned threads = 1;
    // A work file without a name that a failure keeps is handed back unnamed
    // (BookResult::work_to_name), for the caller to name at the book's turn:
    // so that books converted at once keep their work files under the names
    // they would have one after another.
    bool name_kept_work_file_later = false;
    // Where the bytes of the book read so far are added up, for a run's
    // progress; may be nullptr.
    std::atomic<std::uint64_t>* bytes_read = nullptr;
};

// The reason of a book that failed for want of memory: short enough to be
// kept in a string without asking for memory, which there is none of then.
inline constexpr const char* kOutOfMemory = "out of memory";
static_assert(std::char_traits<char>::length(kOutOfMemory) < 16, "held without allocating");

// Books from this size on are converted in pieces when they may take threads.
inline constexpr std::uint64_t kPiecesFromBytes = 4 << 20;

enum class BookOutcome {
    CONVERTED,     // the book has been replaced by its conversion (or it was written out)
    UNCHANGED,     // the conversion is the book itself; the book was not touched
    WOULD_CHANGE,  // (check) the conversion differs from the book
    FAILED,        // `failure` says why; the book is as it was
    INTERRUPTED,   // a held signal arrived before the replacement began
};

struct BookResult {
    BookOutcome outcome = BookOutcome::FAILED;
    Failure failure = Failure::CannotOpenBook;  // when FAILED
    std::string reason;                         // what exactly went wrong, if known
    std::uint64_t line = 0;                     // where the book broke a rule, from 1; 0: none
    std::string work_file;                      // a work file left behind, by name
    // With name_kept_work_file_later: the work file to keep, not yet named
    // (keep_work_file names it); work_file is empty until then.
    std::shared_ptr<WorkFile> work_to_name;
    // Whether the book looked like UTF-8 rather than Shift_JIS; it is
    // converted all the same.
    EncodingLook encoding = EncodingLook::SHIFT_JIS;
};

// Converts the book into a work file in the current directory and puts it
// where the request says; a book whose conversion equals it is left as it is,
// and its work file removed. The trace is complete when this returns.
// A signal held by hold_interruptions() that arrives before the replacement
// has begun stops the conversion and removes the work file; once the
// replacement has begun it is completed, and the caller finds the signal
// pending afterwards.
BookResult convert_book(const BookRequest& request);

}  // namespace bookconv
