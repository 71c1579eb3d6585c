// The last line of a batch on standard error: how many books ended which way,
// `12 books: 9 converted, 2 unchanged, 1 failed` (with --check: would change).
#pragma once

#include "cli/console.hpp"
#include "cli/run_listener.hpp"

namespace bookconv::cli {

class Summary : public RunListener {
  public:
    Summary(Stream& err, bool check) : err_(err), check_(check) {}
    void book_done(const BookEntry&, const BookResult&, ConversionObserver*) override {}
    bool run_done(const Tally& tally) override;

  private:
    Stream& err_;
    const bool check_;
};

}  // namespace bookconv::cli
