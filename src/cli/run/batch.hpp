// Running the conversions a command line asks for: the list of books, the
// jobs that convert them, where each book's trace goes, the held signals and
// the exit status. What is printed about the run is left to its listeners.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/books/book_list.hpp"
#include "cli/listeners/run_listener.hpp"
#include "cli/options/options.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

using Listeners = std::vector<std::unique_ptr<RunListener>>;

// Converts (or checks) the books in `books`, in up to options.jobs threads,
// and tells the listeners of each in the order of the list; returns the exit
// status. A held signal that arrives stops the run once the books under way
// are safe, and ends the process by it. `one_book`: the one-book form, whose
// book's folder is synced at once. Work files never take `reserved_names`.
// `bytes_read`, where the bytes of the books read are added up, may be nullptr.
int run_batch(const Options& options, bool one_book, std::vector<BookEntry> books,
              std::set<std::string> reserved_names, Listeners listeners, Stream& out, Stream& err,
              std::atomic<std::uint64_t>* bytes_read = nullptr);

}  // namespace bookconv::cli
