// The message of each book that failed, on standard error: in a batch
// `bookconv: BOOK: <message>`, in the one-book form the bare message, as the
// one-book program always printed it.
#pragma once

#include "cli/console.hpp"
#include "cli/run_listener.hpp"

namespace bookconv::cli {

class FailureMessages : public RunListener {
  public:
    FailureMessages(Stream& err, bool bare) : err_(err), bare_(bare) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& err_;
    const bool bare_;
};

}  // namespace bookconv::cli
