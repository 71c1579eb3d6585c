// The patterns of --exclude: a table of the cases that matter to a porter, the
// rules of what a pattern is matched with (a name or a path, files or folders),
// and on Linux the C library's fnmatch (no flags) as the reference over random
// patterns and paths, by characters in a UTF-8 locale and by bytes in the C one.
#include "cli/books/glob_match.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "cli/books/excludes.hpp"

#if !defined(_WIN32)
#include <fnmatch.h>
#endif

namespace bookconv::cli {
namespace {

TEST(GlobMatch, PatternsOfExcludes) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"draft", "draft", true},
        {"draft", "drafts", false},
        {"draft", "ch1/draft", false},   // the whole path below the operand
        {"*/draft", "ch1/draft", true},  // a star crosses slashes
        {"*draft*", "old/drafts/x.txt", true},
        {"*.bak.txt", ".hidden.bak.txt", true},  // and takes a leading dot
        {"ch?.txt", "ch1.txt", true},
        {"ch?.txt", "ch10.txt", false},
        {"ch[0-9].txt", "ch7.txt", true},
        {"ch[!0-9].txt", "ch7.txt", false},
        {"ch[^0-9].txt", "chx.txt", true},
        {"[]x]", "]", true},  // a leading ] is one of the set
        {"[!]x]", "]", false},
        {"[a-]", "-", true},  // a trailing - is itself
        {"[[:digit:]]*", "9th.txt", true},
        {"[[:upper:]]*", "draft", false},
        {"\\*", "*", true},  // an escaped star is a star
        {"\\*", "x", false},
        {"[x", "[x", true},  // a bracket never closed is itself
        {"*a*b*c", "aXbYbZc", true},
        {"*a*b*c", "aXbYcZb", false},
        {"", "", true},
        {"*", "", true},
        {"\x83\x65*", "\x83\x65\x83\x58\x83\x67.txt", true},  // Shift_JIS bytes as they are
        {"\x95\x5c", "\x95\x5c", true},                       // 表: its second byte is no escape
        {"\x95\x5c*", "\x95\x5c\x8e\xa6.txt", true},
        {"*/\x83\x5c*", "ch1/\x83\x5c\x83\x74\x83\x67", true},  // ソ
        {"\x95\x5c", "\x95x", false},
        // By characters: a UTF-8 character is one, whatever its bytes (駅 is
        // e9 a7 85, and its 0x85 no Shift_JIS lead byte to swallow the star).
        {"駅*", "駅前.txt", true},
        {"*駅*", "第一章/駅.txt", true},
        {"第一章/駅?", "第一章/駅前", true},
        {"第一章/駅?", "第一章/駅前広場", false},
        {"?.txt", "表.txt", true},
        {"[表裏].txt", "裏.txt", true},
        {"[!表裏].txt", "裏.txt", false},
        {"[あ-お]*", "え.txt", true},
        // A pattern and a name read each in their own encoding: 表 typed in
        // UTF-8 matches 表 stored in Shift_JIS, and the other way about.
        {"表?.txt", "\x95\x5c\x8e\xa6.txt", true},
        {"?.txt", "\x95\x5c.txt", true},
        {"\x95\x5c*", "表示.txt", true},
        {"[表裏].txt", "\x97\xa0.txt", true},
        // A byte that is no character stands for itself.
        {"a?z", "a\x80z", true},
        {"a\x80z", "a\x80z", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
}

TEST(GlobMatch, PatternsThatCannotMatchAsWrittenAreSaid) {
    const struct {
        const char* pattern;
        const char* problem;
    } cases[] = {
        {"[drafts", "a '[' is never closed by a ']'"},
        {"*.txt[", "a '[' is never closed by a ']'"},
        {"drafts\\", "it ends in a '\\' that escapes nothing"},
        {"[[:foo:]]", "a '[...]' holds a class or a collating symbol that is unknown"},
        {"[[.ab.]]", "a '[...]' holds a class or a collating symbol that is unknown"},
        {"[[:digit:]]*", ""},
        {"[]x]", ""},
        {"\\[x", ""},
        {"\x95\x5c", ""},  // 表 in Shift_JIS: its second byte is no escape
        {"ch[1-3]/*", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_problem(c.pattern), c.problem) << c.pattern;
}

// What a pattern is matched with: a name at any depth, a path below the
// operand with a `/` inside, folders only with a trailing `/`, the operand's
// own folder with a leading `./`.
TEST(Excludes, NamesPathsAndFolders) {
    const struct {
        const char* glob;
        const char* name;
        const char* path;
        bool folder;
        bool left_out;
    } cases[] = {
        {"drafts", "drafts", "drafts", true, true},
        {"drafts", "drafts", "part/old/drafts", true, true},  // at any depth
        {"drafts", "drafts.txt", "drafts.txt", false, false},
        {"*.bak.txt", "e.bak.txt", "part/e.bak.txt", false, true},
        {"part/drafts", "drafts", "part/drafts", true, true},
        {"part/drafts", "drafts", "x/part/drafts", true, false},  // a path from the operand
        {"*/drafts", "drafts", "x/part/drafts", true, true},
        {"drafts/", "drafts", "part/drafts", true, true},
        {"drafts/", "drafts", "part/drafts", false, false},  // folders only
        {"./drafts", "drafts", "drafts", true, true},
        {"./drafts", "drafts", "part/drafts", true, false},
        {"./drafts/", "drafts", "drafts", true, true},
        {"おまけ*", "おまけ2.txt", "第二章/おまけ2.txt", false, true},
#if defined(_WIN32)
        {"Drafts", "DRAFTS", "x\\DRAFTS", true, true},  // as Windows compares names
        {"x\\old", "old", "x/old", true, true},         // `\` is a separator there
#else
        {"Drafts", "DRAFTS", "DRAFTS", true, false},
        {"x\\old", "old", "x/old", true, false},  // an escaped o, in a name
#endif
    };
    for (const auto& c : cases) {
        Excludes excludes;
        std::string problem;
        ASSERT_TRUE(excludes.add(c.glob, problem)) << problem;
        const Excludes::Entry entry = Excludes::entry(c.name, c.path);
        const bool left_out =
            excludes.leave_out(entry) || (c.folder && excludes.leave_out_folder(entry));
        EXPECT_EQ(left_out, c.left_out) << c.glob << " on " << c.path;
    }
    Excludes excludes;
    std::string problem;
    for (const char* empty : {"./", "/", "."}) {
        EXPECT_FALSE(excludes.add(empty, problem)) << empty;
        EXPECT_EQ(problem,
                  std::string("--exclude '") + empty + "': the pattern names no entry of a folder");
    }
    EXPECT_FALSE(excludes.add("[drafts", problem));
    EXPECT_EQ(problem, "--exclude '[drafts': a '[' is never closed by a ']'");
}

#if !defined(_WIN32)
// Random patterns and paths against fnmatch: in a UTF-8 locale, where it
// matches by characters, with UTF-8 characters of two, three and four bytes;
// in the C locale, where it matches by bytes, with high bytes that are
// characters neither of UTF-8 nor of Shift_JIS (so that both take each for
// itself, in the order of its value).
TEST(GlobMatch, AgreesWithFnmatchOnRandomPatterns) {
    std::mt19937 random(20261226);
    const auto pick = [&](const std::vector<std::string>& from, std::size_t most) {
        std::string out;
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, most)(random);
        for (std::size_t k = 0; k < length; ++k)
            out += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        return out;
    };
    const auto split = [](const std::string& bytes, std::vector<std::string> extra) {
        for (const char c : bytes) extra.emplace_back(1, c);
        return extra;
    };
    const struct {
        const char* locale;
        std::vector<std::string> pattern_characters;
        std::vector<std::string> text_characters;
    } rounds[] = {
        {"C.UTF-8", split("ab/.*?[]!^-\\:", {"é", "駅", "表", "😀"}),
         split("ab/.-]![\\*", {"é", "駅", "表", "😀"})},
        {"C", split("ab/.*?[]!^-\\:", {"\x80", "\xa0", "\xfd", "\xff"}),
         split("ab/.-]![\\*", {"\x80", "\xa0", "\xfd", "\xff"})},
    };
    for (const auto& round : rounds) {
        ASSERT_NE(std::setlocale(LC_ALL, round.locale), nullptr) << round.locale;
        for (int i = 0; i < 100000; ++i) {
            std::string pattern = pick(round.pattern_characters, 8);
            if (i % 7 == 0) pattern = "[[:alpha:]" + pattern + "]";
            const std::string text = pick(round.text_characters, 8);
            ASSERT_EQ(glob_matches(pattern, text), ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
                << round.locale << ": pattern '" << pattern << "' on '" << text << "'";
        }
    }
    std::setlocale(LC_ALL, "C");
}
#endif

}  // namespace
}  // namespace bookconv::cli
