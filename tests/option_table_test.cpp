// The options of the command line are one table; the completion script and
// the manual page, written by hand, must name exactly its options.
#include "cli/options/option_table.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run.hpp"

namespace bookconv::cli {
namespace {

std::set<std::string> long_names_of_the_table() {
    std::set<std::string> names;
    for (const OptionRow& row : kOptionRows) names.emplace(row.long_name);
    return names;
}

// Every `--name` in a text.
std::set<std::string> long_names_in(const std::string& text) {
    std::set<std::string> names;
    const std::regex long_option("--([a-z][a-z0-9-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), long_option);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

TEST(OptionTable, TheCompletionOffersExactlyTheOptionsOfTheTable) {
    // The script's own table of options: one row a line, `-x --name=  KIND`.
    std::istringstream script(bookconv::testing::read_file(BOOKCONV_COMPLETION));
    std::string rows, line;
    for (bool inside = false; std::getline(script, line);) {
        if (line.starts_with("_bookconv_options=(")) {
            inside = true;
        } else if (inside && line.starts_with(")")) {
            break;
        } else if (inside) {
            rows += line + "\n";
        }
    }
    EXPECT_EQ(long_names_in(rows), long_names_of_the_table());
    for (const OptionRow& row : kOptionRows) {
        if (row.short_name == '\0') continue;
        const std::regex short_option(std::string("'-") + row.short_name + " --" +
                                      std::string(row.long_name) + "\\b");
        EXPECT_TRUE(std::regex_search(rows, short_option)) << "-" << row.short_name;
    }
}

TEST(OptionTable, TheManualDescribesExactlyTheOptionsOfTheTable) {
    // The manual escapes every hyphen; an option is the line after a .TP.
    std::istringstream page(bookconv::testing::read_file(BOOKCONV_MANUAL));
    std::string described, line;
    for (bool after_tp = false; std::getline(page, line);) {
        if (after_tp) described += line + "\n";
        after_tp = line.starts_with(".TP");
    }
    described = std::regex_replace(described, std::regex(R"(\\-)"), "-");
    EXPECT_EQ(long_names_in(described), long_names_of_the_table());
    for (const OptionRow& row : kOptionRows) {
        if (row.short_name == '\0') continue;
        EXPECT_NE(described.find(std::string("-") + row.short_name + " "), std::string::npos)
            << "-" << row.short_name;
    }
}

}  // namespace
}  // namespace bookconv::cli
