#include "tags/dispatch.hpp"

#include "rewrite/resources.hpp"
#include "tags/vocabulary.hpp"

namespace bookconv {

void dispatch_tag(TagRecord& tag, ConversionOutput& out) {
    const TagKind kind = classify_tag(tag.name.view());
    if (kind == kinds::UNKNOWN) return;
    switch (handling_of(kind)) {
        case Handling::RESOURCE:
            rewrite_resource_attributes(kind, tag, out.trace);
            emit_tag(tag, EmitStyle::INLINE, out.book);
            break;
        case Handling::LINE_PER_ATTRIBUTE:
            emit_tag(tag, EmitStyle::LINE_PER_ATTRIBUTE, out.book);
            break;
        case Handling::INLINE:
            emit_tag(tag, EmitStyle::INLINE, out.book);
            break;
    }
}

void emit_tag(const TagRecord& tag, EmitStyle style, TextWriter& out) {
    out.put('<');
    out.write(tag.name.view());
    for (std::size_t i = 0; i < tag.count; ++i) {
        const Attribute& attribute = tag.attributes[i];
        out.put(' ');
        out.write(attribute.name.view());
        out.write("=\"");
        out.write(attribute.value.view());
        out.put('"');
        if (style == EmitStyle::LINE_PER_ATTRIBUTE) out.put('\n');
    }
    out.put('>');
}

}  // namespace bookconv
