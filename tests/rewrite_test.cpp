/*
 * Feeds small books, most of them a single tag, through convert_in_memory and compares the whole
 * output with the expected text, to pin down how template includes, image and sound sources, and
 * music references are rewritten. Cases are written in readable UTF-8 and turned into Shift_JIS by
 * sj, since the rules work on the book's bytes. The rule tests hand their tables to
 * expect_rewrites, while the attribute limit is tested directly because it has to end in a
 * failure. The last test ties the byte literals of the rules to the same readable text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"
#include "rewrite/resources.hpp"
#include "rewrite/tracks.hpp"
#include "scan/scanner.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv {
namespace {

using testing::convert_in_memory;
using testing::crlf;
using testing::MemoryConversion;
using testing::sj;

// A tag that must be left alone is written with converted equal to book, so these tables cover
// what the rules refuse as well as what they change.
struct Case {
    std::string book;        // one tag, UTF-8
    std::string converted;   // UTF-8
    // Left empty, this asserts that no trace was written at all; it does not skip the check.
    std::string trace = "";  // UTF-8, without the CR LF
};

// Uses EXPECT throughout, so one bad case does not hide the ones after it; the book is printed to
// tell which case failed.
void expect_rewrites(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Tags in their normalised form take the scanner's fast path; the
        // rules must come out the same through the state table.
        const MemoryConversion result = convert_in_memory(sj(c.book));
        // Only the book is compared between the two modes; failure and trace are checked for the
        // first run alone.
        EXPECT_EQ(convert_in_memory(sj(c.book), ScanMode::TABLE_ONLY).book, result.book) << c.book;
        EXPECT_FALSE(result.failure) << c.book;
        EXPECT_EQ(result.book, sj(c.converted)) << c.book;
        // The whole trace is compared, so a case passes with exactly one line or with none.
        EXPECT_EQ(result.trace, c.trace.empty() ? "" : sj("eletmp : " + c.trace + "\r\n"))
            << c.book;
    }
}

// The separator is kept as written, but the rest of the value takes one fixed spelling whatever
// case it came in. With a repeated SRC the last one counts: a template followed by SRC="x" is left
// alone. FOLDER is not touched here. In the fold case, テ is 83 65, and upper-casing its second
// byte alone would give 83 45, which is ウ.
TEST(IncludeRule, TheTemplateIsRecognisedInAnyCaseAndNothingElse) {
    expect_rewrites({
        {R"(<INCLUDE src="Bliva\テンプレート.Vrel">)",
         R"(<INCLUDE src="bliva Torvane Edition\テンプレート.vrel">)"},
        {R"(<include SRC="BLIVA/テンプレート.VREL" FOLDER="BLIVA">)",
         R"(<include SRC="bliva Torvane Edition/テンプレート.vrel" FOLDER="BLIVA">)"},
        // The katakana of a byte-wise fold are other characters, not the template.
        {R"(<INCLUDE SRC="BLIVA\ウンシレーエ.VREL">)",
         R"(<INCLUDE SRC="BLIVA\ウンシレーエ.VREL">)"},
        {R"(<INCLUDE SRC="BLIVA\other.vrel">)", R"(<INCLUDE SRC="BLIVA\other.vrel">)"},
        {R"(<INCLUDE SRC="BLIVA\テンプレート.VREL" SRC="x">)",
         R"(<INCLUDE SRC="BLIVA\テンプレート.VREL" SRC="x">)"},
        {R"(<INCLUDE FOLDER="BLIVA">)", R"(<INCLUDE FOLDER="BLIVA">)"},
    });
}

// The trace shows the source in upper case before any renaming. The tag takes that upper-case form
// only if a name was replaced: ev\a.bmp keeps its case though its trace reads EV\A.BMP. Each whole
// QIM becomes Y77, but only the first DAT becomes WAV, so dat\dat\x.dat ends as WAV\DAT\X.DAT. Of
// two SRC attributes, only the last is renamed.
TEST(ImageAndSoundRule, FolderMovesAndWholeNamesAreRenamed) {
    expect_rewrites({
        {R"(<BACKGROUND SRC="qim\front_pl.qim" FOLDER="BLIVA">)",
         R"(<BACKGROUND SRC="Y77\K_FR_PL00.Y77" FOLDER="BLIVA_TE">)", R"(QIM\FRONT_PL.QIM)"},
        {R"(<ACT SRC="qim/front_em.qim" FOLDER="BLIVA">)",
         R"(<ACT SRC="Y77\K_FR_PL01.Y77" FOLDER="BLIVA_TE">)", "QIM/FRONT_EM.QIM"},
        {R"(<SOUND SRC="dat\se01.wav" FOLDER="BLIVA">)",
         R"(<SOUND SRC="WAV\SE01.WAV" FOLDER="BLIVA_TE">)", R"(DAT\SE01.WAV)"},
        {R"(<SOUND SRC="DAT\DAT1.WAV" FOLDER="BLIVA">)",
         R"(<SOUND SRC="WAV\DAT1.WAV" FOLDER="BLIVA_TE">)", R"(DAT\DAT1.WAV)"},
        {R"(<ACT SRC="dat\dat\x.dat" FOLDER="BLIVA">)",
         R"(<ACT SRC="WAV\DAT\X.DAT" FOLDER="BLIVA_TE">)", R"(DAT\DAT\X.DAT)"},
        {R"(<ACT SRC="QIM\QIM1.QIM" FOLDER="BLIVA">)",
         R"(<ACT SRC="Y77\QIM1.Y77" FOLDER="BLIVA_TE">)", R"(QIM\QIM1.QIM)"},
        {R"(<SOUND src="x.dat" Folder="BLIVA">)", R"(<SOUND src="X.WAV" Folder="BLIVA_TE">)",
         "X.DAT"},
        // Inside a word DAT and QIM are letters, not names.
        {R"(<BACKGROUND SRC="ev\update.bmp" FOLDER="BLIVA">)",
         R"(<BACKGROUND SRC="ev\update.bmp" FOLDER="BLIVA_TE">)", R"(EV\UPDATE.BMP)"},
        {R"(<ACT SRC="qims\aqim.qimx" FOLDER="BLIVA">)",
         R"(<ACT SRC="qims\aqim.qimx" FOLDER="BLIVA_TE">)", R"(QIMS\AQIM.QIMX)"},
        {R"(<ACT SRC="ev\a.bmp" FOLDER="BLIVA">)", R"(<ACT SRC="ev\a.bmp" FOLDER="BLIVA_TE">)",
         R"(EV\A.BMP)"},
        // Double-byte characters: テ and ト have letter-like second bytes, ソ and
        // 表 end in 0x5C, the byte of a backslash.
        {R"(<ACT SRC="qim\テスト.qim" FOLDER="BLIVA">)",
         R"(<ACT SRC="Y77\テスト.Y77" FOLDER="BLIVA_TE">)", R"(QIM\テスト.QIM)"},
        {R"(<ACT SRC="ソQIM.x" FOLDER="BLIVA">)", R"(<ACT SRC="ソQIM.x" FOLDER="BLIVA_TE">)",
         "ソQIM.X"},
        {R"(<ACT SRC="表\qim.qim" FOLDER="BLIVA">)", R"(<ACT SRC="表\Y77.Y77" FOLDER="BLIVA_TE">)",
         R"(表\QIM.QIM)"},
        {R"(<ACT SRC="a.qim" SRC="qim\b.qim" FOLDER="BLIVA">)",
         R"(<ACT SRC="a.qim" SRC="Y77\B.Y77" FOLDER="BLIVA_TE">)", R"(QIM\B.QIM)"},
        // Long paths: separators and names in every 16-byte block, up to the
        // longest value, one ending in a separator.
        {R"(<ACT SRC="ev\chapter_one\qim\scene_twelve\dat\qim.qim" FOLDER="BLIVA">)",
         R"(<ACT SRC="EV\CHAPTER_ONE\Y77\SCENE_TWELVE\WAV\Y77.Y77" FOLDER="BLIVA_TE">)",
         R"(EV\CHAPTER_ONE\QIM\SCENE_TWELVE\DAT\QIM.QIM)"},
        {"<ACT SRC=\"" + std::string(191, 'x') + "\\qim.\" FOLDER=\"BLIVA\">",
         "<ACT SRC=\"" + std::string(191, 'X') + "\\Y77.\" FOLDER=\"BLIVA_TE\">",
         std::string(191, 'X') + "\\QIM."},
    });
}

// The folder decides for the whole tag: unless the last FOLDER is exactly BLIVA, in that case, the
// source is not renamed and no trace is written. A tag already in BLIVA_TE is therefore stable
// when converted again.
TEST(ImageAndSoundRule, OnlyTheExactFirstReleaseFolderIsRetargeted) {
    expect_rewrites({
        {R"(<BACKGROUND SRC="QIM\X.QIM" FOLDER="bliva">)",
         R"(<BACKGROUND SRC="QIM\X.QIM" FOLDER="bliva">)"},
        {R"(<BACKGROUND SRC="QIM\X.QIM">)", R"(<BACKGROUND SRC="QIM\X.QIM">)"},
        {R"(<ACT FOLDER="BLIVA">)", R"(<ACT FOLDER="BLIVA">)"},
        {R"(<ACT SRC="q.qim" FOLDER="BLIVA" FOLDER="X">)",
         R"(<ACT SRC="q.qim" FOLDER="BLIVA" FOLDER="X">)"},
        {R"(<SOUND SRC="a.dat" FOLDER="BLIVA_TE">)", R"(<SOUND SRC="a.dat" FOLDER="BLIVA_TE">)"},
        {R"(</SOUND SRC="a.dat" FOLDER="BLIVA">)", R"(</SOUND SRC="a.dat" FOLDER="BLIVA">)"},
    });
}

// Track names and titles as the music list of the game gives them.
const std::pair<const char*, const char*> kMusicList[] = {
    {"02", "遠い灯り"}, {"03", "青い坂道"},      {"04", "quiet lantern"}, {"05", "雨の森"},
    {"06", "鏡の部屋"}, {"07", "白い午後"},      {"08", "灯台"},          {"09", "paper boats"},
    {"10", "波音"},     {"11", "夕凪"},          {"12", "Crimson gate"},  {"13", "灰色の鳥"},
    {"14", "眠る丘"},   {"15", "遠雷"},          {"16", "glass rain"},    {"17", "時々の空"},
    {"18", "砂の城"},   {"19", "Harbor lights"}, {"20", "窓辺"},          {"21", "夜汽車"},
    {"22", "芽吹き"},   {"23", "水の記憶"},
};

TEST(MusicRule, EveryTrackBecomesItsTitleInTheNewFolder) {
    std::vector<Case> cases;
    for (const auto& [track, title] : kMusicList) {
        const std::string t(title);
        // Without a FOLDER attribute, one is appended after the source.
        cases.push_back({"<BGM SRC=\"" + std::string(track) + ".cda\">",
                         "<BGM SRC=\"" + t + "\" FOLDER=\"BLIVA_TE\">"});
        // Tag and attribute names match in any case and keep their spelling; the existing folder
        // value is replaced, with no second FOLDER added.
        cases.push_back({"<bgm src=\"" + std::string(track) + ".CDA\" folder=\"BLIVA\">",
                         "<bgm src=\"" + t + "\" folder=\"BLIVA_TE\">"});
        // A value that is already the title is recognised and moved too.
        cases.push_back({"<BGM SRC=\"" + t + "\" FOLDER=\"BLIVA\">",
                         "<BGM SRC=\"" + t + "\" FOLDER=\"BLIVA_TE\">"});
    }
    expect_rewrites(cases);
}

// A recognised title keeps its own spelling and only the folder moves. A folder other than BLIVA
// stays, yet the track is still replaced by its title. An unrecognised source, such as 24.cda or
// one with a directory before it, gets no folder either. 々 is 81 58; lower-casing its second byte
// alone would give 81 78, which is 』.
TEST(MusicRule, RecognitionAndFolders) {
    expect_rewrites({
        {R"(<BGM SRC="crimson GATE" FOLDER="BLIVA">)",
         R"(<BGM SRC="crimson GATE" FOLDER="BLIVA_TE">)"},
        {R"(<BGM SRC="HARBOR LIGHTS">)", R"(<BGM SRC="HARBOR LIGHTS" FOLDER="BLIVA_TE">)"},
        // The bytes a byte-wise fold would make of 時々の空 are another text.
        {R"(<BGM SRC="時』の空">)", R"(<BGM SRC="時』の空">)"},
        {R"(<BGM SRC="05.cda" FOLDER="OTHER">)", R"(<BGM SRC="雨の森" FOLDER="OTHER">)"},
        {R"(<BGM SRC="05.cda" FOLDER="BLIVA" FOLDER="X">)",
         R"(<BGM SRC="雨の森" FOLDER="BLIVA" FOLDER="X">)"},
        {R"(<BGM SRC="24.cda">)", R"(<BGM SRC="24.cda">)"},
        {R"(<BGM SRC="01.cda">)", R"(<BGM SRC="01.cda">)"},
        {R"(<BGM SRC="cd\05.cda">)", R"(<BGM SRC="cd\05.cda">)"},
        {R"(<BGM FOLDER="BLIVA">)", R"(<BGM FOLDER="BLIVA">)"},
        {R"(<BGM SRC="雨の森" FOLDER="BLIVA_TE">)", R"(<BGM SRC="雨の森" FOLDER="BLIVA_TE">)"},
        {R"(<BGM SRC="x" SRC="05.cda">)", R"(<BGM SRC="x" SRC="雨の森" FOLDER="BLIVA_TE">)"},
        {R"(</BGM SRC="05.cda">)", R"(</BGM SRC="05.cda">)"},
    });
}

// The count includes one attribute for last, so the loop adds count - 1 fillers: 9 gives A1 to A8
// and then last. If last holds two attributes, the tag has count + 1.
std::string tag_with_attributes(int count, const std::string& last) {
    std::string tag = "<BGM";
    for (int i = 1; i < count; ++i) tag += " A" + std::to_string(i) + "=\"x\"";
    return tag + " " + last + ">";
}

TEST(MusicRule, ATenthAttributeCanBeAddedAnEleventhCannot) {
    const std::string nine = tag_with_attributes(9, "SRC=\"05.cda\"");
    const std::string ten = tag_with_attributes(10, "SRC=\"05.cda\"");
    // Nine attributes plus the added FOLDER make ten, the most a tag can hold.
    const MemoryConversion fits = convert_in_memory("a" + nine);
    EXPECT_FALSE(fits.failure);
    EXPECT_NE(fits.book.find("FOLDER=\"BLIVA_TE\">"), std::string::npos);
    // The result now has ten attributes, but its folder is already there, so a second conversion
    // must neither add one nor fail.
    EXPECT_EQ(convert_in_memory(fits.book).book, fits.book);

    const MemoryConversion full = convert_in_memory("a" + ten);
    EXPECT_EQ(full.failure, Failure::MalformedBook);
    // The text before the tag is written, and nothing of the tag that could not be completed.
    EXPECT_EQ(full.book, "a");

    // Ten attributes are fine when nothing has to be added: a folder is there
    // already, or the source is no music reference.
    EXPECT_EQ(convert_in_memory(tag_with_attributes(9, "SRC=\"05.cda\" FOLDER=\"BLIVA\"")).failure,
              std::nullopt);
    EXPECT_EQ(convert_in_memory(tag_with_attributes(10, "SRC=\"x\"")).failure, std::nullopt);
}

// Each literal is stored as bytes and as readable text; converting the text again catches an edit
// made to only one of them.
TEST(Literals, EveryJapaneseLiteralIsTheShiftJisOfItsReadableText) {
    for (const FailureMessage& message : kFailureMessages) {
        EXPECT_EQ(message.sjis, sj(message.readable)) << message.readable;
    }
    for (const ReadableLiteral& literal : {kFirstTemplateBackslash, kFirstTemplateSlash,
                                           kTorvaneTemplateBackslash, kTorvaneTemplateSlash}) {
        EXPECT_EQ(literal.sjis, sj(literal.readable)) << literal.readable;
    }
    // An assertion that stops the test, because the loop below indexes both tables with the same i
    // and would run past the shorter one.
    ASSERT_EQ(std::size(kTracks), std::size(kMusicList));
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        EXPECT_EQ(kTracks[i].title, sj(kTracks[i].readable)) << kTracks[i].readable;
        EXPECT_EQ(kTracks[i].readable, kMusicList[i].second);
    }
}

}  // namespace
}  // namespace bookconv
