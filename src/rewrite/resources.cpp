#include "rewrite/resources.hpp"

#include <array>
#include <cstring>

#include "common/byte_scan.hpp"
#include "common/byte_string.hpp"
#include "common/failure.hpp"
#include "common/tag_kind.hpp"
#include "rewrite/tracks.hpp"

namespace bookconv {
namespace {

constexpr std::string_view kFolderName = "FOLDER";
constexpr std::string_view kSourceName = "SRC";
constexpr std::string_view kFirstFolder = "BLIVA";  // compared exactly
constexpr std::string_view kTorvaneFolder = "BLIVA_TE";
constexpr std::string_view kTracePrefix = "eletmp : ";

// Title screen images were renamed in the Torvane Edition.
struct Renaming {
    std::string_view backslash, slash, renamed;
};
constexpr Renaming kTitleImages[] = {
    {"QIM\\FRONT_PL.QIM", "QIM/FRONT_PL.QIM", "QIM\\K_FR_PL00.QIM"},  // background
    {"QIM\\FRONT_EM.QIM", "QIM/FRONT_EM.QIM", "QIM\\K_FR_PL01.QIM"},  // logo
};

// A value being edited: a copy of an attribute value, folded to upper case.
using FoldedValue = FoldedCopy<ValueString::capacity>;
FoldedValue folded_value(const ValueString& value) {
    return folded_copy<ValueString::capacity>(value.view(), LetterCase::UPPER);
}

struct ResourceAttributes {
    Attribute* folder = nullptr;
    Attribute* source = nullptr;
};

// The last FOLDER and the last SRC attribute, names compared in any case.
ResourceAttributes find_resource_attributes(TagRecord& tag) {
    ResourceAttributes found;
    for (std::size_t i = 0; i < tag.count; ++i) {
        Attribute& attribute = tag.attributes[i];
        if (equals_folded_upper(attribute.name.view(), kFolderName)) {
            found.folder = &attribute;
        } else if (equals_folded_upper(attribute.name.view(), kSourceName)) {
            found.source = &attribute;
        }
    }
    return found;
}

void rewrite_include(Attribute& source) {
    const FoldedValue path = folded_value(source.value);
    if (path.view() == kFirstTemplateBackslash.sjis) {
        source.value.assign(kTorvaneTemplateBackslash.sjis);
    } else if (path.view() == kFirstTemplateSlash.sjis) {
        source.value.assign(kTorvaneTemplateSlash.sjis);
    }
}

using PathSeparators = ByteSet<'\\', '/', '.'>;

// Renames the whole-name components of a folded path: the first "DAT" becomes
// "WAV" (the sound folder), every "QIM" becomes "Y77" (image folder and
// extension). Components are separated by the single-byte characters \ / and
// .; a double-byte character never separates and never matches, even when its
// second byte is 0x5C (ソ is 83 5C). Returns whether anything changed.
bool rename_path_components(FoldedValue& path) {
    const std::string_view view = path.view();
    // The end of the component that begins at `start`.
    const bool ascii = is_ascii(view);
    const auto component_end = [view, ascii](std::size_t start) {
        if (ascii) return start + PathSeparators::span_outside(view, start);
        std::size_t i = start;
        while (i < view.size()) {
            const std::size_t length = char_length_at(view, i);
            if (length == 1 && PathSeparators::contains(view[i])) break;
            i += length;
        }
        return i;
    };
    bool changed = false;
    bool sound_folder_done = false;
    for (std::size_t start = 0; start <= view.size();) {
        const std::size_t end = component_end(start);
        const std::string_view component = view.substr(start, end - start);
        char* const at = path.bytes.data() + start;
        if (!sound_folder_done && component == "DAT") {
            std::memcpy(at, "WAV", 3);
            sound_folder_done = changed = true;
        } else if (component == "QIM") {
            std::memcpy(at, "Y77", 3);
            changed = true;
        }
        start = end + 1;
    }
    return changed;
}

void rewrite_image_or_sound(ResourceAttributes found, TextWriter& trace) {
    if (found.folder == nullptr || found.folder->value.view() != kFirstFolder) return;
    found.folder->value.assign(kTorvaneFolder);

    FoldedValue path = folded_value(found.source->value);
    trace.write_as_is(kTracePrefix.data(), kTracePrefix.size());
    trace.write(path.view());
    trace.put('\n');

    bool changed = false;
    for (const Renaming& image : kTitleImages) {
        if (path.view() == image.backslash || path.view() == image.slash) {
            path.assign(image.renamed);
            changed = true;
        }
    }
    changed |= rename_path_components(path);
    // A value that was edited is kept in its folded form; one that was not
    // keeps the letter case of the book.
    if (changed) found.source->value.assign(path.view());
}

void rewrite_music(TagRecord& tag, ResourceAttributes found) {
    if (!map_track_title(found.source->value)) return;
    if (found.folder != nullptr) {
        if (found.folder->value.view() == kFirstFolder) found.folder->value.assign(kTorvaneFolder);
        return;
    }
    // The folder has to be added; a tag already holding the most attributes
    // a tag may have would come out unreadable.
    if (tag.count == kMaxAttributes) throw ConversionError(Failure::MalformedBook);
    Attribute& added = tag.attributes[tag.count++];
    added.name.assign(kFolderName);
    added.value.assign(kTorvaneFolder);
}

}  // namespace

ResourceValues resource_values(const TagRecord& tag) {
    ResourceValues values;
    for (std::size_t i = 0; i < tag.count; ++i) {
        const Attribute& attribute = tag.attributes[i];
        if (equals_folded_upper(attribute.name.view(), kFolderName)) {
            values.folder = attribute.value.view();
        } else if (equals_folded_upper(attribute.name.view(), kSourceName)) {
            values.source = attribute.value.view();
        }
    }
    return values;
}

void rewrite_resource_attributes(TagKind kind, TagRecord& tag, TextWriter& trace) {
    const ResourceAttributes found = find_resource_attributes(tag);
    if (found.source == nullptr) return;
    switch (kind) {
        case kinds::INCLUDE:
            rewrite_include(*found.source);
            break;
        case kinds::BGM:
            rewrite_music(tag, found);
            break;
        case kinds::ACT:
        case kinds::BACKGROUND:
        case kinds::SOUND:
            rewrite_image_or_sound(found, trace);
            break;
        default:
            break;
    }
}

}  // namespace bookconv
