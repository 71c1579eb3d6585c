// The index of a data folder, made from names handed in as the system would
// give them, and the resources of converted books looked up in it: letter
// case, separators, names stored in UTF-8 or in Shift_JIS, the two codes of
// one character, music by its title. No folder is read here; the walk is
// the program's test (assets_test).
#include "cli/assets/asset_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/sjis.hpp"

namespace bookconv::cli {
namespace {
using testing::sj;

// The files of the data folder, '/' between folders, as a Linux system lists
// them: mostly UTF-8, some names copied from a Shift_JIS disk as they were.
AssetIndex data_folder() {
    const std::vector<std::string> files = {
        "BLIVA_TE/Y77/Station_Night.y77",
        "BLIVA_TE/Y77/美咲_笑顔.Y77",
        // 表 and ソ end in 0x5C, the byte of a backslash.
        sj("BLIVA_TE/Y77/駅の表.y77"),
        sj("BLIVA_TE/ソ/座る.Y77"),
        "BLIVA_TE/Y77/テスト.Y77",
        "BLIVA_TE/Y77/髙橋.Y77",
        // Shift_JIS half-width katakana that happen to be valid UTF-8 (§).
        "BLIVA_TE/Y77/\xC2\xA7.Y77",
        "BLIVA_TE/ウェブ/Top.y77",
        "BLIVA_TE/雨の森.ogg",
        "BLIVA_TE/Crimson gate",
        sj("BLIVA_TE/夕凪.mp3"),
        "BLIVA_TE/music/波音.ogg",
        "BLIVA_TE/theme.ogg",
        "OTHER/時々の空.ogg",
        "OTHER/灯台.old.ogg",
        "bliva Torvane Edition/テンプレート.vrel",
        "top.wav",
    };
    AssetIndex index;
    for (const std::string& file : files) index.add_file(file);
    return index;
}

TEST(AssetIndex, FindsEachResourceAsTheGamesPlatformWould) {
    const AssetIndex index = data_folder();
    const struct {
        std::string resource;  // FOLDER\SRC as a converted book names it (Shift_JIS)
        bool music;
        bool found;
    } cases[] = {
        {"BLIVA_TE\\Y77\\STATION_NIGHT.Y77", false, true},
        {"bliva_te/y77/station_night.Y77", false, true},
        {"BLIVA_TE\\Y77/Station_Night.y77", false, true},
        {"BLIVA_TE\\Y77\\STATION_NIGHT.Y7", false, false},
        {"BLIVA_TE\\Y77", false, false},  // a folder is no file
        {"Y77\\STATION_NIGHT.Y77", false, false},
        // UTF-8 on disk, Shift_JIS in the book; and Shift_JIS on both sides.
        {sj("BLIVA_TE\\Y77\\美咲_笑顔.Y77"), false, true},
        {sj("BLIVA_TE\\Y77\\美咲_泣き.Y77"), false, false},
        {sj("BLIVA_TE\\Y77\\駅の表.Y77"), false, true},
        {sj("BLIVA_TE\\Y77\\駅の裏.Y77"), false, false},
        {sj("BLIVA_TE/ソ/座る.y77"), false, true},
        {sj("BLIVA_TE\\ソ\\座る.y77"), false, true},
        // A second byte that looks like a letter is no letter: ウ is テ with
        // its case bit.
        {sj("BLIVA_TE\\Y77\\ウスト.Y77"), false, false},
        {sj("BLIVA_TE\\Y77\\テスト.Y77"), false, true},
        {sj("BLIVA_TE\\ウェブ\\TOP.Y77"), false, true},
        {sj("BLIVA_TE\\テェブ\\TOP.Y77"), false, false},
        // 髙 in either of its two codes: IBM's extension (FB FC) and NEC's
        // selection of it (EE E0), as books typed on different machines hold it.
        {"BLIVA_TE\\Y77\\\xFB\xFC" + sj("橋") + ".Y77", false, true},
        {"BLIVA_TE\\Y77\\\xEE\xE0" + sj("橋") + ".Y77", false, true},
        {"BLIVA_TE\\Y77\\\xC2\xA7.Y77", false, true},
        // Music: a title names the piece, found as a file of its folder with
        // any extension or none; a title is no file name.
        {sj("BLIVA_TE\\雨の森"), true, true},
        {sj("BLIVA_TE\\雨の森"), false, false},
        {sj("BLIVA_TE\\雨の森.OGG"), false, true},
        {"BLIVA_TE\\crimson GATE", true, true},
        {"BLIVA_TE\\Crimson gate", false, true},
        {sj("BLIVA_TE\\夕凪"), true, true},
        {sj("BLIVA_TE\\波音"), true, false},  // in another folder
        {sj("BLIVA_TE\\MUSIC\\波音"), true, true},
        {sj("OTHER\\時々の空"), true, true},
        {sj("BLIVA_TE\\時々の空"), true, false},
        {sj("OTHER\\灯台"), true, false},  // only the last extension goes
        {"BLIVA_TE\\theme", true, false},  // not a title: no piece
        // The template include, and a resource without a folder.
        {sj("bliva Torvane Edition\\テンプレート.vrel"), false, true},
        {sj("BLIVA TORVANE EDITION/テンプレート.VREL"), false, true},
        {"TOP.WAV", false, true},
        {"TOP", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(index.has(c.resource, c.music), c.found);
    }
}

// What makes a tag's source a piece of music: a BGM that names a title.
TEST(AssetIndex, OnlyABgmThatNamesATitleNamesMusic) {
    const struct {
        const char* tag;
        std::string source;
        bool music;
    } cases[] = {
        {"BGM", sj("雨の森"), true},      {"bgm", "CRIMSON gate", true},
        {"BGM", sj("雨の森.ogg"), false}, {"BGM", "05.cda", false},
        {"BGM", "theme", false},          {"ACT", sj("雨の森"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(AssetIndex::names_music(c.tag, c.source), c.music);
    }
}

}  // namespace
}  // namespace bookconv::cli
