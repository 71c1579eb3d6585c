// A book that looks like UTF-8 rather than Shift_JIS (saved so by an editor)
// is converted all the same, and in a batch a line on standard error says so:
//   bookconv: BOOK: looks like UTF-8 (<why>), not Shift_JIS; read as Shift_JIS all the same
// The one-book form prints nothing of it: its output stays as it always was.
#pragma once

#include <string_view>

#include "cli/listeners/run_listener.hpp"
#include "cli/system/console.hpp"

namespace bookconv::cli {

// What a book looked like, for people and the report; empty for Shift_JIS.
std::string_view encoding_warning(EncodingLook look);

class EncodingWarnings : public RunListener {
  public:
    explicit EncodingWarnings(Stream& err) : err_(err) {}
    void book_done(const BookEntry& book, const BookResult& result, ConversionObserver*) override;

  private:
    Stream& err_;
};

}  // namespace bookconv::cli
