// The last lines of a batch on standard error: the books that failed, named
// again (`failed: BOOK`), so that nobody has to search thousands of lines for
// them, then how many books ended which way,
// `12 books: 9 converted, 2 unchanged, 1 failed` (with --check: would change).
#pragma once

#include <string>
#include <vector>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class Summary : public RunListener {
  public:
    Summary(Stream& err, bool check) : err_(err), check_(check) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;
    bool run_done(const Tally& tally) override;

  private:
    Stream& err_;
    const bool check_;
    std::vector<std::string> failed_;
};

}  // namespace bookconv::cli
