// An observer that writes down everything a conversion tells it, one line per
// event and in order, so that two conversions of a book can be compared event
// for event: what a report would show, and where.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/conversion_observer.hpp"

namespace bookconv::testing {

class RecordingObserver : public ConversionObserver {
  public:
    void at_line(std::size_t line) override { add("line " + std::to_string(line)); }
    void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                 std::string_view to) override {
        add(join({"changed", tag, attribute, from, to}));
    }
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override {
        add(join({"resource", tag, folder, source}));
    }
    void dropped_tag(std::string_view name) override { add(join({"dropped tag", name})); }
    void dropped_hidden_block(std::size_t bytes) override {
        add("dropped hidden block of " + std::to_string(bytes));
    }
    void left_open(OpenMarkup what, std::string_view name) override {
        static constexpr std::string_view kWhat[] = {"tag", "pass-through", "hidden block"};
        add(join({"left open", kWhat[static_cast<int>(what)], name}));
    }

    std::vector<std::string> events;

  private:
    // Fields between '|', so that an empty one shows.
    static std::string join(std::initializer_list<std::string_view> fields) {
        std::string line;
        for (const std::string_view field : fields) {
            if (!line.empty()) line += '|';
            line += field;
        }
        return line;
    }
    void add(std::string event) { events.push_back(std::move(event)); }
};

}  // namespace bookconv::testing
