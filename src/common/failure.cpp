/*
 * Keeps the Shift_JIS text and English meaning of each failure in one table, which the lookup and
 * the exception's constructor both index by the enum's numeric value. Compile-time checks hold
 * rows and enum in step, since nothing tests the index at run time. A ConversionError gives the
 * English meaning as its what() text and keeps the specific reason beside it.
 */
#include "common/failure.hpp"

#include <string>
#include <utility>

namespace bookconv {
namespace {

// The final 1 and 2 of the file-open texts are spelled as escapes because a hex escape takes in
// every hex digit after it: \xa2 followed by a plain 1 would read as \xa21.
constexpr std::array<FailureMessage, kFailureCount> kMessages = {{
    {Failure::BadArguments, "\x88\xf8\x90\x94\x82\xaa\x95\x73\x90\xb3", "引数が不正",
     "wrong number of command-line arguments"},
    {Failure::CannotOpenBook,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x31",
     "ファイルが開けない1", "the book cannot be opened or read"},
    {Failure::CannotCreateWorkFile,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x32",
     "ファイルが開けない2", "no work file can be created in the current directory"},
    {Failure::MalformedBook,
     "\x83\x75\x83\x62\x83\x4e\x82\xcc\x8b\x4c\x8f\x71\x82\xaa\x95\x73\x90\xb3",
     "ブックの記述が不正",
     "malformed markup: a value without its opening quote, or a tag too large to keep"},
    {Failure::CannotWrite,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xc8\x82\xa2",
     "ファイルに書き込めない", "the work file cannot be written (disk full, for example)"},
    {Failure::CannotReplace,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x92\x75\x82\xab\x8a\xb7\x82\xa6\x82\xe7\x82\xea"
     "\x82\xc8\x82\xa2",
     "ファイルを置き換えられない",
     "the book cannot be replaced; the converted text stays in the work file"},
    {Failure::BookChanged,
     "\x83\x75\x83\x62\x83\x4e\x82\xaa\x95\xcf\x8d\x58\x82\xb3\x82\xea\x82\xbd",
     "ブックが変更された",
     "the book was changed, moved or deleted while it was converted; it is left as it is now"},
}};

// With the count raised to 8 and no row added, the eighth row is zeroed: its failure reads 0 where
// 7 is due, and this turns false.
constexpr bool rows_follow_the_enum = [] {
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (static_cast<std::size_t>(kMessages[i].failure) != i) return false;
    }
    return true;
}();
static_assert(rows_follow_the_enum, "one message per failure, in the order of the enum");
// Names the last enumerator, so one added after it must take its place here.
static_assert(static_cast<std::size_t>(Failure::BookChanged) + 1 == kFailureCount,
              "kFailureCount counts every failure");

}  // namespace

const std::array<FailureMessage, kFailureCount> kFailureMessages = kMessages;

std::string_view failure_message(Failure failure) {
    return kMessages[static_cast<std::size_t>(failure)].sjis;
}

ConversionError::ConversionError(Failure failure, std::string reason)
    : std::runtime_error(std::string(kMessages[static_cast<std::size_t>(failure)].meaning)),
      failure_(failure),
      reason_(std::move(reason)) {}

}  // namespace bookconv
