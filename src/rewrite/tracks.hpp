// Music by title: the first release named each piece by the CD-audio track it
// was played from, the Torvane Edition by its title.
#pragma once

#include <string_view>

namespace bookconv {

struct Track {
    std::string_view name;      // track file name, lower case as compared after folding
    std::string_view title;     // Shift_JIS, written into the book
    std::string_view readable;  // the title as people read it
};

inline constexpr Track kTracks[] = {
    {"02.cda", "\x89\x93\x82\xa2\x93\x94\x82\xe8", "遠い灯り"},
    {"03.cda", "\x90\xc2\x82\xa2\x8d\xe2\x93\xb9", "青い坂道"},
    {"04.cda", "quiet lantern", "quiet lantern"},
    {"05.cda", "\x89\x4a\x82\xcc\x90\x58", "雨の森"},
    {"06.cda", "\x8b\xbe\x82\xcc\x95\x94\x89\xae", "鏡の部屋"},
    {"07.cda", "\x94\x92\x82\xa2\x8c\xdf\x8c\xe3", "白い午後"},
    {"08.cda", "\x93\x94\x91\xe4", "灯台"},
    {"09.cda", "paper boats", "paper boats"},
    {"10.cda", "\x94\x67\x89\xb9", "波音"},
    {"11.cda", "\x97\x5b\x93\xe2", "夕凪"},
    {"12.cda", "Crimson gate", "Crimson gate"},
    {"13.cda", "\x8a\x44\x90\x46\x82\xcc\x92\xb9", "灰色の鳥"},
    {"14.cda", "\x96\xb0\x82\xe9\x8b\x75", "眠る丘"},
    {"15.cda", "\x89\x93\x97\x8b", "遠雷"},
    {"16.cda", "glass rain", "glass rain"},
    {"17.cda", "\x8e\x9e\x81\x58\x82\xcc\x8b\xf3", "時々の空"},
    {"18.cda", "\x8d\xbb\x82\xcc\x8f\xe9", "砂の城"},
    {"19.cda", "Harbor lights", "Harbor lights"},
    {"20.cda", "\x91\x8b\x95\xd3", "窓辺"},
    {"21.cda", "\x96\xe9\x8b\x44\x8e\xd4", "夜汽車"},
    {"22.cda", "\x89\xe8\x90\x81\x82\xab", "芽吹き"},
    {"23.cda", "\x90\x85\x82\xcc\x8b\x4c\x89\xaf", "水の記憶"},
};

// The piece of music of the table a value names, by track file name or by
// title, in any letter case; none for any other value.
struct TrackMatch {
    const Track* track = nullptr;
    bool by_name = false;  // named by its track file: the title replaces the value
};
TrackMatch find_track(std::string_view value);

}  // namespace bookconv
