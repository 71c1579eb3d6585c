// Retargets the resource references of a tag from the first release (folder
// BLIVA, QIM images, DAT sounds, CD-audio tracks) to the Torvane Edition.
#pragma once

#include <string_view>

#include "common/byte_string.hpp"
#include "common/tag_kind.hpp"
#include "common/tag_record.hpp"
#include "common/text_stream.hpp"

namespace bookconv {

struct ReadableLiteral {
    std::string_view sjis;
    std::string_view readable;
};

// The scenario template, as recognised (upper-case fold) and as written instead,
// with either path separator.
inline constexpr ReadableLiteral kFirstTemplateBackslash = {
    "BLIVA\\\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67.VREL", "BLIVA\\テンプレート.VREL"};
inline constexpr ReadableLiteral kFirstTemplateSlash = {
    "BLIVA/\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67.VREL", "BLIVA/テンプレート.VREL"};
inline constexpr ReadableLiteral kTorvaneTemplateBackslash = {
    "bliva Torvane Edition\\\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67.vrel",
    "bliva Torvane Edition\\テンプレート.vrel"};
inline constexpr ReadableLiteral kTorvaneTemplateSlash = {
    "bliva Torvane Edition/\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67.vrel",
    "bliva Torvane Edition/テンプレート.vrel"};

// What the resource rules make of a tag: a new value for its FOLDER
// attribute, a new value for its SRC attribute and a FOLDER attribute added
// after the last one, each or none. Worked out from the tag's values alone, so
// that it applies as well to a record as to the bytes of a tag standing in the
// book in the normalised form, which are then written with the new values in
// the place of the old.
struct ResourceRewrite {
    static constexpr std::size_t kNoAttribute = kMaxAttributes;
    static constexpr std::string_view kFolderName = "FOLDER";  // of an added attribute

    // The tag's last FOLDER and last SRC attribute (names in any case), as
    // found, whatever the rules make of them.
    std::size_t folder_attribute = kNoAttribute;
    std::size_t source_attribute = kNoAttribute;

    std::size_t folder = kNoAttribute;  // the attribute whose value becomes new_folder
    std::size_t source = kNoAttribute;  // the attribute whose value becomes source_value()
    bool adds_folder = false;           // FOLDER="<new_folder>" follows the last attribute
    std::string_view new_folder;        // a literal of the rules

    std::string_view source_value() const { return source_is_path ? path.view() : new_source; }

    // The new SRC value: a literal of the rules, or an edited copy of the path.
    std::string_view new_source;
    bool source_is_path = false;
    // Folded to upper case, with room after the longest value for reading it
    // 16 bytes at a time.
    static constexpr std::size_t kPathSlack = 16;
    FoldedCopy<ValueString::capacity + kPathSlack> path;
};

// The rewrite of an ACT, BACKGROUND, BGM, SOUND or INCLUDE tag. ACT, BACKGROUND
// and SOUND tags moved to the new folder are reported on trace as
// "eletmp : PATH". Throws ConversionError(MalformedBook) when a BGM tag would
// need an eleventh attribute.
ResourceRewrite plan_resource_rewrite(TagKind kind, const TagView& tag, TextWriter& trace);

// Makes the changes of a rewrite in a record.
void apply_resource_rewrite(const ResourceRewrite& rewrite, TagRecord& tag);

// The same rules, applied to a record in place.
void rewrite_resource_attributes(TagKind kind, TagRecord& tag, TextWriter& trace);

}  // namespace bookconv
