// The manual page, written by hand, lists the messages of the failure table:
// each in Japanese exactly as the program prints it (the table's readable
// text, which another test holds to the Shift_JIS bytes), with a romanised
// reading in plain ASCII for the devices without Japanese characters.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "support/run.hpp"

namespace bookconv {
namespace {

struct ManualMessage {
    std::string japanese;
    std::string reading;
};

// Every `.Message JAPANESE "READING"` line of the page, in its order.
std::vector<ManualMessage> messages_of_the_manual() {
    std::vector<ManualMessage> messages;
    std::istringstream page(bookconv::testing::read_file(BOOKCONV_MANUAL));
    const std::regex entry(R"re(^\.Message (\S+) "([^"]*)"$)re");
    std::smatch match;
    for (std::string line; std::getline(page, line);) {
        if (std::regex_match(line, match, entry)) messages.push_back({match[1], match[2]});
    }
    return messages;
}

TEST(ManualMessages, EveryMessageIsGivenInJapaneseAsPrintedInTheOrderOfTheTable) {
    const std::vector<ManualMessage> manual = messages_of_the_manual();
    std::string listed;  // the manual's, as it gives them (gtest escapes the bytes of UTF-8)
    for (const ManualMessage& message : manual) listed += " " + message.japanese;
    ASSERT_EQ(manual.size(), kFailureMessages.size()) << "the manual gives:" << listed;
    for (std::size_t i = 0; i < manual.size(); ++i) {
        EXPECT_EQ(manual[i].japanese, kFailureMessages[i].readable)
            << "message " << i << ": the manual gives " << manual[i].japanese
            << ", the program prints " << kFailureMessages[i].readable;
    }
}

TEST(ManualMessages, EachReadingIsPlainAsciiAndTellsTheMessagesApart) {
    const std::vector<ManualMessage> messages = messages_of_the_manual();
    ASSERT_FALSE(messages.empty());
    const std::regex plain_words("[a-z0-9]+( [a-z0-9]+)*");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(std::regex_match(messages[i].reading, plain_words))
            << messages[i].japanese << ": '" << messages[i].reading << "'";
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(messages[i].reading, messages[j].reading) << messages[i].japanese;
        }
    }
}

}  // namespace
}  // namespace bookconv
