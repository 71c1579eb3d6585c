// The message of each book that failed, on standard error, with where and
// why. In a batch, one line:
//   bookconv: BOOK[:LINE]: <message> (<reason>); work file kept: testN.txt
// In the one-book form, the bare message, as the one-book program always
// printed it; when standard error is a terminal, a second line gives the
// detail: `bookconv: BOOK[:LINE]: <reason>; work file kept: testN.txt`.
#pragma once

#include <string>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

// An argument error on standard error: "引数が不正", then what was wrong and
// where to look. `bare`: the one-book program's own error (no operand, no
// option), whose one line is all a script reads; the two further lines then
// come only when standard error is a terminal.
void write_argument_error(Stream& err, const std::string& problem, bool bare);

class FailureMessages : public RunListener {
  public:
    // `bare`: the one-book form; `detail_line`: standard error is a terminal.
    FailureMessages(Stream& err, bool bare, bool detail_line)
        : err_(err), bare_(bare), detail_line_(detail_line) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& err_;
    const bool bare_;
    const bool detail_line_;
};

}  // namespace bookconv::cli
