#include "tags/dispatch.hpp"

#include <utility>

#include "rewrite/resources.hpp"
#include "tags/vocabulary.hpp"

namespace bookconv {

void dispatch_tag(TagRecord& tag, ConversionOutput& out) {
    dispatch_tag(classify_tag(tag.name.view()), tag, out);
}

namespace {

// Tells the observer what the rules change in a tag, in the order of its
// attributes (an added one comes last), and its resource as it is written.
// `tag` is the tag before the changes.
void report_rewrite(const TagView& tag, const ResourceRewrite& rewrite,
                    ConversionObserver& observer) {
    constexpr std::size_t kNone = ResourceRewrite::kNoAttribute;
    const std::string_view name = tag.name.view();
    struct Change {
        std::size_t attribute;
        std::string_view to;
    };
    Change changes[2];
    std::size_t count = 0;
    if (rewrite.folder != kNone) changes[count++] = {rewrite.folder, rewrite.new_folder};
    if (rewrite.source != kNone) changes[count++] = {rewrite.source, rewrite.source_value()};
    if (count == 2 && changes[1].attribute < changes[0].attribute)
        std::swap(changes[0], changes[1]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view from = tag.values[changes[i].attribute].view();
        if (from != changes[i].to)
            observer.changed(name, tag.names[changes[i].attribute].view(), from, changes[i].to);
    }
    if (rewrite.adds_folder)
        observer.changed(name, ResourceRewrite::kFolderName, "", rewrite.new_folder);

    std::string_view folder, source;
    if (rewrite.folder != kNone || rewrite.adds_folder) {
        folder = rewrite.new_folder;
    } else if (rewrite.folder_attribute != kNone) {
        folder = tag.values[rewrite.folder_attribute].view();
    }
    if (rewrite.source != kNone) {
        source = rewrite.source_value();
    } else if (rewrite.source_attribute != kNone) {
        source = tag.values[rewrite.source_attribute].view();
    }
    observer.resource(name, folder, source);
}

// The resource rules for a tag in a record, which they change.
void rewrite_record(TagKind kind, TagRecord& tag, ConversionOutput& out) {
    const TagView before = view_of(tag);
    const ResourceRewrite rewrite = plan_resource_rewrite(kind, before, out.trace);
    // Reported before the record changes: `before` views its values.
    if (out.observer != nullptr) report_rewrite(before, rewrite, *out.observer);
    apply_resource_rewrite(rewrite, tag);
}

}  // namespace

void dispatch_tag(TagKind kind, TagRecord& tag, ConversionOutput& out) {
    if (kind == kinds::UNKNOWN) {
        if (out.observer != nullptr) out.observer->dropped_tag(tag.name.view());
        return;
    }
    switch (handling_of(kind)) {
        case Handling::RESOURCE:
            rewrite_record(kind, tag, out);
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

namespace {

// ` NAME="VALUE"`, as emit_tag writes each attribute. A line feed ends every
// name, so names never hold one; values may.
void write_attribute(std::string_view name, std::string_view value, TextWriter& out) {
    out.put(' ');
    out.write_as_is(name.data(), name.size());
    out.write_as_is("=\"", 2);
    out.write(value);
    out.put('"');
}

// A resource tag in the normalised form, retargeted straight from its bytes:
// the new values take the places of the old, and an added attribute comes
// last, which is what emit_tag makes of the rewritten record. The bytes of a
// normalised tag hold no line feed, and no new value does, so the tag's bytes
// and the new values are written as they are.
void write_retargeted(std::string_view bytes, const TagView& tag, const ResourceRewrite& rewrite,
                      TextWriter& out) {
    struct Replacement {
        TagView::Item old_value;
        std::string_view new_value;
    };
    Replacement replacements[2];
    std::size_t count = 0;
    if (rewrite.folder != ResourceRewrite::kNoAttribute)
        replacements[count++] = {tag.values[rewrite.folder], rewrite.new_folder};
    if (rewrite.source != ResourceRewrite::kNoAttribute)
        replacements[count++] = {tag.values[rewrite.source], rewrite.source_value()};
    if (count == 2 && replacements[1].old_value.data < replacements[0].old_value.data)
        std::swap(replacements[0], replacements[1]);

    out.put(kMarkupStart);
    const char* from = bytes.data();
    for (std::size_t i = 0; i < count; ++i) {
        const Replacement& replacement = replacements[i];
        out.write_as_is(from, static_cast<std::size_t>(replacement.old_value.data - from));
        out.write_as_is(replacement.new_value.data(), replacement.new_value.size());
        from = replacement.old_value.data + replacement.old_value.size;
    }
    const char* const close = bytes.data() + bytes.size() - 1;  // the '>'
    out.write_as_is(from, static_cast<std::size_t>(close - from));
    if (rewrite.adds_folder) write_attribute(ResourceRewrite::kFolderName, rewrite.new_folder, out);
    out.put('>');
}

}  // namespace

bool dispatch_normalised(TagKind kind, std::string_view bytes, const TagView& tag,
                         TagRecord& record, ConversionOutput& out) {
    if (kind == kinds::UNKNOWN) {
        if (out.observer != nullptr) out.observer->dropped_tag(tag.name.view());
        return false;
    }
    const Handling handling = handling_of(kind);
    if (handling == Handling::INLINE) {
        // emit_tag in the INLINE style gives back the bytes of a normalised tag.
        write_as_read(bytes, out.book);
        return true;
    }
    if (handling == Handling::RESOURCE) {
        const ResourceRewrite rewrite = plan_resource_rewrite(kind, tag, out.trace);
        if (out.observer != nullptr) report_rewrite(tag, rewrite, *out.observer);
        write_retargeted(bytes, tag, rewrite, out.book);
        return false;
    }
    record.name.assign(tag.name.view());
    for (std::size_t i = 0; i < tag.count; ++i) {
        record.attributes[i].name.assign(tag.names[i].view());
        record.attributes[i].value.assign(tag.values[i].view());
    }
    record.count = tag.count;
    dispatch_tag(kind, record, out);
    return false;
}

void emit_tag(const TagRecord& tag, EmitStyle style, TextWriter& out) {
    out.put('<');
    out.write_as_is(tag.name.view().data(), tag.name.size());
    for (std::size_t i = 0; i < tag.count; ++i) {
        const Attribute& attribute = tag.attributes[i];
        write_attribute(attribute.name.view(), attribute.value.view(), out);
        if (style == EmitStyle::LINE_PER_ATTRIBUTE) out.put('\n');
    }
    out.put('>');
}

}  // namespace bookconv
