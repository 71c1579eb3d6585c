// The kinds of tag of the book format, by number. The numbers are the format's
// own: the vocabulary (tags/) gives each its names, and the rewriting rules
// (rewrite/) pick out the resource tags by them.
#pragma once

namespace bookconv {

// Signed code of a tag name: 1..48 for the opening names, the negative for the
// closing form ("/BGM" is -8), 0 for a name outside the vocabulary.
using TagKind = int;

namespace kinds {
inline constexpr TagKind UNKNOWN = 0;
inline constexpr TagKind ENTER = 1;
inline constexpr TagKind EXIT = 2;
inline constexpr TagKind ACT = 3;
inline constexpr TagKind P = 4;
inline constexpr TagKind BR = 5;
inline constexpr TagKind W = 6;
inline constexpr TagKind BACKGROUND = 7;
inline constexpr TagKind BGM = 8;
inline constexpr TagKind SOUND = 9;
inline constexpr TagKind A = 10;
inline constexpr TagKind QUESTION = 11;
inline constexpr TagKind MEMO = 12;
inline constexpr TagKind EVENT = 13;
inline constexpr TagKind FONT = 14;
inline constexpr TagKind NEWLINE = 15;
inline constexpr TagKind NEWPAGE = 16;
inline constexpr TagKind INDENT = 17;
inline constexpr TagKind POSITION = 18;
inline constexpr TagKind CLIP = 19;
inline constexpr TagKind B = 20;
inline constexpr TagKind I = 21;
inline constexpr TagKind U = 22;
inline constexpr TagKind S = 23;
inline constexpr TagKind SHADOW = 24;
inline constexpr TagKind KICK = 25;
inline constexpr TagKind WAIT = 26;
inline constexpr TagKind SUNGLASS = 27;
inline constexpr TagKind CURTAIN = 28;
inline constexpr TagKind TIMER = 29;
inline constexpr TagKind ALIAS = 30;
inline constexpr TagKind WRITE = 31;
inline constexpr TagKind INCLUDE = 32;
inline constexpr TagKind STAGE = 33;
inline constexpr TagKind SCREEN = 34;
inline constexpr TagKind SPACE = 35;
inline constexpr TagKind WINDOW = 36;
inline constexpr TagKind PLUGIN = 37;
inline constexpr TagKind ICON = 38;
inline constexpr TagKind CURSOR = 39;
inline constexpr TagKind FORM = 40;
inline constexpr TagKind INPUT = 41;
inline constexpr TagKind COMMAND = 42;
inline constexpr TagKind BOOKMARK = 43;
inline constexpr TagKind TITLE = 44;
inline constexpr TagKind COVER = 45;
inline constexpr TagKind END = 46;
inline constexpr TagKind SNAP = 47;
inline constexpr TagKind TRAP = 48;
inline constexpr TagKind LAST = TRAP;
}  // namespace kinds

}  // namespace bookconv
