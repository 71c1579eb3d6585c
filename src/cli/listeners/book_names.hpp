// -l: the name of each book changed (with --check: that would change), one
// per line on standard output, for scripts: ended by LF, or by NUL with -z.
#pragma once

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

class ChangedBookList : public RunListener {
  public:
    ChangedBookList(Stream& out, bool null_separated)
        : out_(out), null_separated_(null_separated) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& out_;
    const bool null_separated_;
};

}  // namespace bookconv::cli
