// Retargets the resource references of a tag from the first release (folder
// BLIVA, QIM images, DAT sounds, CD-audio tracks) to the Torvane Edition.
#pragma once

#include <string_view>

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

// Edits the record of an ACT, BACKGROUND, BGM, SOUND or INCLUDE tag in place.
// ACT, BACKGROUND and SOUND tags moved to the new folder are reported on trace
// as "eletmp : PATH". Throws ConversionError(MalformedBook) when a BGM tag
// would need an eleventh attribute.
void rewrite_resource_attributes(TagKind kind, TagRecord& tag, TextWriter& trace);

// The values of the last FOLDER and the last SRC attribute of a tag (names in
// any case); empty for one it does not have.
struct ResourceValues {
    std::string_view folder, source;
};
ResourceValues resource_values(const TagRecord& tag);

}  // namespace bookconv
