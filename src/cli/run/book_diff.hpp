// --diff and -o -: a book's conversion handed on as it is made instead of
// placed anywhere. For a diff, the old side is the book read again through
// the same descriptor; the new side is the conversion, held whole for a book
// of up to a megabyte, and for a larger one made on a thread of its own into
// a short queue that the diff reads as it fills. Both go front to back once,
// so memory stays flat whatever the size of the book. Nothing is created and
// the book is never touched.
#pragma once

#include <string>

#include "common/text_stream.hpp"
#include "driver/convert_book.hpp"
#include "driver/system/system_file.hpp"

namespace bookconv::cli {

struct DiffStyle {
    bool colour = false;
    // The book's Shift_JIS shown in UTF-8, for reading (patch wants the bytes).
    bool utf8 = false;
    // The book's control bytes in caret notation: the diff goes to a terminal.
    bool show_controls = false;
};

// Writes the diff of the book `request` names (or holds open) against its
// conversion to `out`, under the name `name`; the outcome is UNCHANGED or
// WOULD_CHANGE, or FAILED as a check would fail, and then `out` holds part of
// a diff that is not to be shown.
BookResult diff_book(BookRequest request, const std::string& name, const DiffStyle& style,
                     ByteSink& out);

// Standard output as the sink of -o -: a write that fails fails the book.
class StandardOutputSink : public ByteSink {
  public:
    void write(const char* data, std::size_t size) override;
};

}  // namespace bookconv::cli
