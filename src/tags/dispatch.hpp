// What becomes of a complete tag: dropped, written back as it was read, or
// retargeted first and then written back.
#pragma once

#include "common/tag_record.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

enum class EmitStyle { INLINE, LINE_PER_ATTRIBUTE };

// Where a conversion writes: the converted book, and the trace of retargeted
// resources for standard output.
struct ConversionOutput {
    TextWriter& book;
    TextWriter& trace;
};

// Classifies the tag in the record, lets the resource rules edit it, and writes
// it, or nothing for a name outside the vocabulary. May change the record.
void dispatch_tag(TagRecord& tag, ConversionOutput& out);
// The same, for a tag whose name has been classified already.
void dispatch_tag(TagKind kind, TagRecord& tag, ConversionOutput& out);

// Writes the tag rebuilt from the record: `<name name="value" ...>`. The blanks
// of the book between the items are not reproduced.
void emit_tag(const TagRecord& tag, EmitStyle style, TextWriter& out);

}  // namespace bookconv
