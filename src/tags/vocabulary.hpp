// The tag vocabulary of the book format: 48 kinds, each accepted in any letter
// case; some have a closing form "/NAME" with the negative kind number.
#pragma once

#include <string_view>

#include "common/tag_record.hpp"

namespace bookconv {

enum class Handling {
    INLINE,              // written back on one line
    RESOURCE,            // resource attributes are retargeted first, then INLINE
    LINE_PER_ATTRIBUTE,  // one attribute per line
};

struct TagName {
    std::string_view name;  // upper case, as compared after folding
    TagKind kind;
    bool has_closing_form;
    Handling handling;
};

namespace kinds {
inline constexpr TagKind ACT = 3;
inline constexpr TagKind BACKGROUND = 7;
inline constexpr TagKind BGM = 8;
inline constexpr TagKind SOUND = 9;
inline constexpr TagKind INCLUDE = 32;
inline constexpr TagKind UNKNOWN = 0;
}  // namespace kinds

// Kinds in numbering order; NEWLINE and NEWPAGE each have a second, short name.
inline constexpr TagName kVocabulary[] = {
    {"ENTER", 1, false, Handling::INLINE},
    {"EXIT", 2, false, Handling::INLINE},
    {"ACT", 3, false, Handling::RESOURCE},
    {"P", 4, false, Handling::INLINE},
    {"BR", 5, false, Handling::INLINE},
    {"W", 6, false, Handling::INLINE},
    {"BACKGROUND", 7, false, Handling::RESOURCE},
    {"BGM", 8, true, Handling::RESOURCE},
    {"SOUND", 9, true, Handling::RESOURCE},
    {"A", 10, false, Handling::INLINE},
    {"QUESTION", 11, false, Handling::INLINE},
    {"MEMO", 12, false, Handling::INLINE},
    {"EVENT", 13, true, Handling::INLINE},
    {"FONT", 14, true, Handling::INLINE},
    {"NEWLINE", 15, false, Handling::INLINE},
    {"NL", 15, false, Handling::INLINE},
    {"NEWPAGE", 16, false, Handling::INLINE},
    {"NP", 16, false, Handling::INLINE},
    {"INDENT", 17, true, Handling::INLINE},
    {"POSITION", 18, true, Handling::INLINE},
    {"CLIP", 19, true, Handling::INLINE},
    {"B", 20, true, Handling::INLINE},
    {"I", 21, true, Handling::INLINE},
    {"U", 22, true, Handling::INLINE},
    {"S", 23, true, Handling::INLINE},
    {"SHADOW", 24, true, Handling::INLINE},
    {"KICK", 25, false, Handling::INLINE},
    {"WAIT", 26, true, Handling::INLINE},
    {"SUNGLASS", 27, true, Handling::INLINE},
    {"CURTAIN", 28, true, Handling::INLINE},
    {"TIMER", 29, false, Handling::INLINE},
    {"ALIAS", 30, false, Handling::INLINE},
    {"WRITE", 31, false, Handling::INLINE},
    {"INCLUDE", 32, false, Handling::RESOURCE},
    {"STAGE", 33, false, Handling::INLINE},
    {"SCREEN", 34, false, Handling::INLINE},
    {"SPACE", 35, false, Handling::INLINE},
    {"WINDOW", 36, true, Handling::INLINE},
    {"PLUGIN", 37, false, Handling::INLINE},
    {"ICON", 38, true, Handling::INLINE},
    {"CURSOR", 39, true, Handling::INLINE},
    {"FORM", 40, true, Handling::INLINE},
    {"INPUT", 41, false, Handling::INLINE},
    {"COMMAND", 42, false, Handling::INLINE},
    {"BOOKMARK", 43, false, Handling::INLINE},
    {"TITLE", 44, false, Handling::INLINE},
    {"COVER", 45, false, Handling::LINE_PER_ATTRIBUTE},
    {"END", 46, false, Handling::INLINE},
    {"SNAP", 47, false, Handling::INLINE},
    {"TRAP", 48, false, Handling::INLINE},
};

// The kind of a tag name in any letter case, or 0.
TagKind classify_tag(std::string_view name);

// How a kind is written back; closing forms are always INLINE.
Handling handling_of(TagKind kind);

}  // namespace bookconv
