// Every option of the command line, one row each: the row gives the parser its
// entry, the parse its action, and --help its text. The completion script and
// the manual page are checked against the same rows by the tests.
#pragma once

#include <array>
#include <string_view>

#include "cli/options/options.hpp"

namespace bookconv::cli {

struct OptionRow {
    char short_name;             // '\0': the long form only
    std::string_view long_name;  // without the leading "--"
    std::string_view value;      // the argument's name in the help; empty: takes none
    std::string_view help;       // the help text, lines separated by '\n'
    // Records the option; false when its argument is unusable, then `invalid`
    // says what the option takes.
    bool (*apply)(Options& options, const char* argument);
    std::string_view invalid;
};

extern const std::array<OptionRow, 22> kOptionRows;  // in the order of the help

// The value of --message-encoding (auto, sjis or utf-8); false for any other.
bool parse_message_encoding(std::string_view text, MessageEncoding& encoding);

}  // namespace bookconv::cli
