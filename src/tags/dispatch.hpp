// What becomes of a complete tag: dropped, written back as it was read, or
// retargeted first and then written back.
#pragma once

#include "common/conversion_observer.hpp"
#include "common/tag_kind.hpp"
#include "common/tag_record.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

enum class EmitStyle { INLINE, LINE_PER_ATTRIBUTE };

// Where a conversion writes: the converted book, and the trace of retargeted
// resources for standard output.
struct ConversionOutput {
    TextWriter& book;
    TextWriter& trace;
    ConversionObserver* observer = nullptr;  // told of rewrites and drops, for a report
};

// Classifies the tag in the record, lets the resource rules edit it, and writes
// it, or nothing for a name outside the vocabulary. May change the record.
void dispatch_tag(TagRecord& tag, ConversionOutput& out);
// The same, for a tag whose name has been classified already.
void dispatch_tag(TagKind kind, TagRecord& tag, ConversionOutput& out);

// The same, for a tag that stands in the book in the normalised form (as
// emit_tag writes it, see there): `bytes` are those after '<' up to and with
// '>', and `tag` views its items in them. A tag that comes out as it went in is
// written from its bytes, and so is a resource tag, with its new values in the
// place of the old; only the others are copied into `record` first. Returns
// whether the tag was written as read, which the same bytes always are.
bool dispatch_normalised(TagKind kind, std::string_view bytes, const TagView& tag,
                         TagRecord& record, ConversionOutput& out);

// Writes a tag in the normalised form as it was read: '<' and `bytes`, those
// after it up to and with '>'.
inline void write_as_read(std::string_view bytes, TextWriter& out) {
    out.put(kMarkupStart);
    out.write_as_is(bytes.data(), bytes.size());
}

// Writes the tag rebuilt from the record in the normalised form:
//   `<` NAME, then for each attribute ` ` NAME `="` VALUE `"`, then `>`,
// with a line feed after each attribute in the LINE_PER_ATTRIBUTE style. The
// blanks of the book between the items are not reproduced. The scanner reads
// tags written this way straight from its buffer (scan/normalised_tag.hpp):
// whatever changes here must keep that reading giving the same names and
// values as the state table, which the fast-path tests and the fuzz target
// check on every input.
void emit_tag(const TagRecord& tag, EmitStyle style, TextWriter& out);

}  // namespace bookconv
