// The last lines of a batch on standard error: the books that failed, named
// again (`failed: BOOK`), so that nobody has to search thousands of lines for
// them, then how many books ended which way,
// `12 books: 9 converted, 2 unchanged, 1 failed` (with --check: would change),
// and with --assets how many resources were not found,
// `..., 1 failed, 3 resources missing`.
#pragma once

#include <string>
#include <vector>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class Summary : public RunListener {
  public:
    // `resources_missing`: the count of --assets, read when the run is done;
    // nullptr without it.
    Summary(Stream& err, bool check, const unsigned* resources_missing = nullptr)
        : err_(err), check_(check), resources_missing_(resources_missing) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;
    bool run_done(const Tally& tally) override;

  private:
    Stream& err_;
    const bool check_;
    const unsigned* resources_missing_;
    std::vector<std::string> failed_;
};

}  // namespace bookconv::cli
