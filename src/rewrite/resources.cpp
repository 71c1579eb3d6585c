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

constexpr std::string_view kFolderName = ResourceRewrite::kFolderName;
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

// The last FOLDER and the last SRC attribute, names compared in any case.
struct ResourceAttributes {
    std::size_t folder = ResourceRewrite::kNoAttribute;
    std::size_t source = ResourceRewrite::kNoAttribute;
};

inline ResourceAttributes find_resource_attributes(const TagView& tag) {
    ResourceAttributes found;
    for (std::size_t i = 0; i < tag.count; ++i) {
        const std::string_view name = tag.names[i].view();
        if (equals_folded_upper(name, kFolderName)) {
            found.folder = i;
        } else if (equals_folded_upper(name, kSourceName)) {
            found.source = i;
        }
    }
    return found;
}

void rewrite_include(std::string_view source, std::size_t at, ResourceRewrite& rewrite) {
    const auto path = folded_copy<ValueString::capacity>(source, LetterCase::UPPER);
    if (path.view() == kFirstTemplateBackslash.sjis) {
        rewrite.new_source = kTorvaneTemplateBackslash.sjis;
    } else if (path.view() == kFirstTemplateSlash.sjis) {
        rewrite.new_source = kTorvaneTemplateSlash.sjis;
    } else {
        return;
    }
    rewrite.source = at;
}

using PathSeparators = ByteSet<'\\', '/', '.'>;

// Renames the whole-name components of a folded path: the first "DAT" becomes
// "WAV" (the sound folder), every "QIM" becomes "Y77" (image folder and
// extension). Components are separated by the single-byte characters \ / and
// .; a double-byte character never separates and never matches, even when its
// second byte is 0x5C (ソ is 83 5C). A path of ASCII alone has none, and its
// separators are found in one pass, 16 bytes at a time. Returns whether
// anything changed.
bool rename_path_components(decltype(ResourceRewrite::path)& path, bool ascii) {
    char* const bytes = path.bytes.data();
    bool changed = false;
    bool sound_folder_done = false;
    const auto rename = [&](std::size_t start, std::size_t end) {
        const std::string_view component(bytes + start, end - start);
        if (!sound_folder_done && component == "DAT") {
            std::memcpy(bytes + start, "WAV", 3);
            sound_folder_done = changed = true;
        } else if (component == "QIM") {
            std::memcpy(bytes + start, "Y77", 3);
            changed = true;
        }
    };
    std::size_t start = 0;
    if (ascii) {
        // Cleared bytes after the path: the last block finds no separator there.
        std::memset(bytes + path.size, 0, ResourceRewrite::kPathSlack);
        for (std::size_t block = 0; block < path.size; block += 16) {
            for (unsigned mask = PathSeparators::in_16(bytes + block); mask != 0;
                 mask &= mask - 1) {
                const std::size_t end = block + static_cast<std::size_t>(__builtin_ctz(mask));
                rename(start, end);
                start = end + 1;
            }
        }
    } else {
        const std::string_view view = path.view();
        for (std::size_t i = 0; i < view.size();) {
            const std::size_t length = char_length_at(view, i);
            if (length == 1 && PathSeparators::contains(view[i])) {
                rename(start, i);
                start = i + 1;
            }
            i += length;
        }
    }
    rename(start, path.size);
    return changed;
}

void rewrite_image_or_sound(const TagView& tag, ResourceAttributes found, ResourceRewrite& rewrite,
                            TextWriter& trace) {
    if (found.folder == ResourceRewrite::kNoAttribute ||
        tag.values[found.folder].view() != kFirstFolder)
        return;
    rewrite.folder = found.folder;
    rewrite.new_folder = kTorvaneFolder;

    auto& path = rewrite.path;
    path.assign(tag.values[found.source].view());
    bool ascii = fold_upper(path.bytes.data(), path.size);
    trace.write_as_is(kTracePrefix.data(), kTracePrefix.size());
    trace.write(path.view());
    trace.put('\n');

    bool changed = false;
    for (const Renaming& image : kTitleImages) {
        if (path.view() == image.backslash || path.view() == image.slash) {
            path.assign(image.renamed);
            changed = ascii = true;
        }
    }
    changed |= rename_path_components(path, ascii);
    // A value that was edited is kept in its folded form; one that was not
    // keeps the letter case of the book.
    if (changed) {
        rewrite.source = found.source;
        rewrite.source_is_path = true;
    }
}

void rewrite_music(const TagView& tag, ResourceAttributes found, ResourceRewrite& rewrite) {
    const TrackMatch match = find_track(tag.values[found.source].view());
    if (match.track == nullptr) return;
    if (match.by_name) {
        rewrite.source = found.source;
        rewrite.new_source = match.track->title;
    }
    if (found.folder != ResourceRewrite::kNoAttribute) {
        if (tag.values[found.folder].view() == kFirstFolder) {
            rewrite.folder = found.folder;
            rewrite.new_folder = kTorvaneFolder;
        }
        return;
    }
    // The folder has to be added; a tag already holding the most attributes
    // a tag may have would come out unreadable.
    if (tag.count == kMaxAttributes)
        throw ConversionError(Failure::MalformedBook,
                              "a BGM tag that would need an 11th attribute");
    rewrite.adds_folder = true;
    rewrite.new_folder = kTorvaneFolder;
}

}  // namespace

ResourceRewrite plan_resource_rewrite(TagKind kind, const TagView& tag, TextWriter& trace) {
    ResourceRewrite rewrite;
    const ResourceAttributes found = find_resource_attributes(tag);
    rewrite.folder_attribute = found.folder;
    rewrite.source_attribute = found.source;
    if (found.source == ResourceRewrite::kNoAttribute) return rewrite;
    switch (kind) {
        case kinds::INCLUDE:
            rewrite_include(tag.values[found.source].view(), found.source, rewrite);
            break;
        case kinds::BGM:
            rewrite_music(tag, found, rewrite);
            break;
        case kinds::ACT:
        case kinds::BACKGROUND:
        case kinds::SOUND:
            rewrite_image_or_sound(tag, found, rewrite, trace);
            break;
        default:
            break;
    }
    return rewrite;
}

void apply_resource_rewrite(const ResourceRewrite& rewrite, TagRecord& tag) {
    if (rewrite.folder != ResourceRewrite::kNoAttribute)
        tag.attributes[rewrite.folder].value.assign(rewrite.new_folder);
    if (rewrite.source != ResourceRewrite::kNoAttribute)
        tag.attributes[rewrite.source].value.assign(rewrite.source_value());
    if (rewrite.adds_folder) {
        Attribute& added = tag.attributes[tag.count++];
        added.name.assign(kFolderName);
        added.value.assign(rewrite.new_folder);
    }
}

void rewrite_resource_attributes(TagKind kind, TagRecord& tag, TextWriter& trace) {
    apply_resource_rewrite(plan_resource_rewrite(kind, view_of(tag), trace), tag);
}

}  // namespace bookconv
