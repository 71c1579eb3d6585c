// -v: a line for every book on standard error, whatever became of it.
#pragma once

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class VerboseLines : public RunListener {
  public:
    explicit VerboseLines(Stream& err) : err_(err) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& err_;
};

}  // namespace bookconv::cli
