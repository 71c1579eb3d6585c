// The patterns of --exclude: a table of the cases that matter to a porter, and
// on Linux the C library's fnmatch (no flags) as the reference over random
// patterns and paths.
#include "cli/books/glob_match.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
}

#if !defined(_WIN32)
TEST(GlobMatch, AgreesWithFnmatchOnRandomPatterns) {
    std::mt19937 random(20261226);
    const std::string pattern_bytes = "ab/.*?[]!^-\\:";
    const std::string text_bytes = "ab/.-]![\\*";
    const auto pick = [&](const std::string& from, std::size_t most) {
        std::string out(std::uniform_int_distribution<std::size_t>(0, most)(random), ' ');
        for (char& c : out)
            c = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        return out;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string pattern = pick(pattern_bytes, 8);
        if (i % 7 == 0) pattern = "[[:alpha:]" + pattern + "]";
        const std::string text = pick(text_bytes, 8);
        ASSERT_EQ(glob_matches(pattern, text), ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
            << "pattern '" << pattern << "' on '" << text << "'";
    }
}
#endif

}  // namespace
}  // namespace bookconv::cli
