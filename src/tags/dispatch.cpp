#include "tags/dispatch.hpp"

#include "rewrite/resources.hpp"
#include "tags/vocabulary.hpp"

namespace bookconv {

void dispatch_tag(TagRecord& tag, ConversionOutput& out) {
    dispatch_tag(classify_tag(tag.name.view()), tag, out);
}

NormalisedFate fate_of_normalised(TagKind kind) {
    if (kind == kinds::UNKNOWN) return NormalisedFate::DROPPED;
    // emit_tag in the INLINE style gives back the bytes of a normalised tag.
    return handling_of(kind) == Handling::INLINE ? NormalisedFate::WRITTEN_AS_READ
                                                 : NormalisedFate::REWRITTEN;
}

namespace {

// Tells the observer what the rules changed: the record before and after.
void report_rewrites(const TagRecord& before, const TagRecord& after,
                     ConversionObserver& observer) {
    for (std::size_t i = 0; i < after.count; ++i) {
        const Attribute& now = after.attributes[i];
        if (i >= before.count) {
            observer.changed(after.name.view(), now.name.view(), "", now.value.view());
        } else if (now.value.view() != before.attributes[i].value.view()) {
            observer.changed(after.name.view(), now.name.view(), before.attributes[i].value.view(),
                             now.value.view());
        }
    }
    const ResourceValues values = resource_values(after);
    observer.resource(after.name.view(), values.folder, values.source);
}

}  // namespace

void dispatch_tag(TagKind kind, TagRecord& tag, ConversionOutput& out) {
    if (kind == kinds::UNKNOWN) {
        if (out.observer != nullptr) out.observer->dropped_tag(tag.name.view());
        return;
    }
    switch (handling_of(kind)) {
        case Handling::RESOURCE:
            if (out.observer != nullptr) {
                const TagRecord before = tag;
                rewrite_resource_attributes(kind, tag, out.trace);
                report_rewrites(before, tag, *out.observer);
            } else {
                rewrite_resource_attributes(kind, tag, out.trace);
            }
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
    // A line feed ends every name, so names never hold one; values may.
    out.put('<');
    out.write_as_is(tag.name.view().data(), tag.name.size());
    for (std::size_t i = 0; i < tag.count; ++i) {
        const Attribute& attribute = tag.attributes[i];
        out.put(' ');
        out.write_as_is(attribute.name.view().data(), attribute.name.size());
        out.write_as_is("=\"", 2);
        out.write(attribute.value.view());
        out.put('"');
        if (style == EmitStyle::LINE_PER_ATTRIBUTE) out.put('\n');
    }
    out.put('>');
}

}  // namespace bookconv
