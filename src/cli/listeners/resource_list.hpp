// --resources: after the run, every distinct FOLDER\SRC that the books'
// resource tags name as written, sorted by their bytes, one per line on
// standard output (Shift_JIS, like the trace). A book that failed names none.
#pragma once

#include <set>
#include <string>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class ResourceList : public RunListener {
  public:
    explicit ResourceList(Stream& out) : out_(out) {}
    std::unique_ptr<ConversionObserver> observe(const BookEntry&) override;
    void book_done(const BookEntry&, const BookResult& result,
                   ConversionObserver* observed) override;
    bool run_done(const Tally&) override;

  private:
    Stream& out_;
    std::set<std::string> paths_;  // distinct, in byte order
};

}  // namespace bookconv::cli
