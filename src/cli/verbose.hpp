// -v: a line for every book on standard error, whatever became of it.
#pragma once

#include "cli/console.hpp"
#include "cli/run_listener.hpp"

namespace bookconv::cli {

class VerboseLines : public RunListener {
  public:
    explicit VerboseLines(Stream& err) : err_(err) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& err_;
};

}  // namespace bookconv::cli
