// The tag vocabulary of the book format: 48 kinds (numbered in
// common/tag_kind.hpp), each accepted in any letter case; some have a closing
// form "/NAME" with the negative kind number.
#pragma once

#include <string_view>

#include "common/tag_kind.hpp"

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

// Kinds in numbering order; NEWLINE and NEWPAGE each have a second, short name.
// How each kind is written back is decided by this table alone.
inline constexpr TagName kVocabulary[] = {
    {"ENTER", kinds::ENTER, false, Handling::INLINE},
    {"EXIT", kinds::EXIT, false, Handling::INLINE},
    {"ACT", kinds::ACT, false, Handling::RESOURCE},
    {"P", kinds::P, false, Handling::INLINE},
    {"BR", kinds::BR, false, Handling::INLINE},
    {"W", kinds::W, false, Handling::INLINE},
    {"BACKGROUND", kinds::BACKGROUND, false, Handling::RESOURCE},
    {"BGM", kinds::BGM, true, Handling::RESOURCE},
    {"SOUND", kinds::SOUND, true, Handling::RESOURCE},
    {"A", kinds::A, false, Handling::INLINE},
    {"QUESTION", kinds::QUESTION, false, Handling::INLINE},
    {"MEMO", kinds::MEMO, false, Handling::INLINE},
    {"EVENT", kinds::EVENT, true, Handling::INLINE},
    {"FONT", kinds::FONT, true, Handling::INLINE},
    {"NEWLINE", kinds::NEWLINE, false, Handling::INLINE},
    {"NL", kinds::NEWLINE, false, Handling::INLINE},
    {"NEWPAGE", kinds::NEWPAGE, false, Handling::INLINE},
    {"NP", kinds::NEWPAGE, false, Handling::INLINE},
    {"INDENT", kinds::INDENT, true, Handling::INLINE},
    {"POSITION", kinds::POSITION, true, Handling::INLINE},
    {"CLIP", kinds::CLIP, true, Handling::INLINE},
    {"B", kinds::B, true, Handling::INLINE},
    {"I", kinds::I, true, Handling::INLINE},
    {"U", kinds::U, true, Handling::INLINE},
    {"S", kinds::S, true, Handling::INLINE},
    {"SHADOW", kinds::SHADOW, true, Handling::INLINE},
    {"KICK", kinds::KICK, false, Handling::INLINE},
    {"WAIT", kinds::WAIT, true, Handling::INLINE},
    {"SUNGLASS", kinds::SUNGLASS, true, Handling::INLINE},
    {"CURTAIN", kinds::CURTAIN, true, Handling::INLINE},
    {"TIMER", kinds::TIMER, false, Handling::INLINE},
    {"ALIAS", kinds::ALIAS, false, Handling::INLINE},
    {"WRITE", kinds::WRITE, false, Handling::INLINE},
    {"INCLUDE", kinds::INCLUDE, false, Handling::RESOURCE},
    {"STAGE", kinds::STAGE, false, Handling::INLINE},
    {"SCREEN", kinds::SCREEN, false, Handling::INLINE},
    {"SPACE", kinds::SPACE, false, Handling::INLINE},
    {"WINDOW", kinds::WINDOW, true, Handling::INLINE},
    {"PLUGIN", kinds::PLUGIN, false, Handling::INLINE},
    {"ICON", kinds::ICON, true, Handling::INLINE},
    {"CURSOR", kinds::CURSOR, true, Handling::INLINE},
    {"FORM", kinds::FORM, true, Handling::INLINE},
    {"INPUT", kinds::INPUT, false, Handling::INLINE},
    {"COMMAND", kinds::COMMAND, false, Handling::INLINE},
    {"BOOKMARK", kinds::BOOKMARK, false, Handling::INLINE},
    {"TITLE", kinds::TITLE, false, Handling::INLINE},
    {"COVER", kinds::COVER, false, Handling::LINE_PER_ATTRIBUTE},
    {"END", kinds::END, false, Handling::INLINE},
    {"SNAP", kinds::SNAP, false, Handling::INLINE},
    {"TRAP", kinds::TRAP, false, Handling::INLINE},
};

// The kind of a tag name in any letter case, or 0.
TagKind classify_tag(std::string_view name);

// How a kind is written back; closing forms are always INLINE.
Handling handling_of(TagKind kind);

}  // namespace bookconv
