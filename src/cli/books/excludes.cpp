#include "cli/books/excludes.hpp"

#include <algorithm>

namespace bookconv::cli {
namespace {

#if defined(_WIN32)
constexpr bool kCaseBlindNames = true;
#else
constexpr bool kCaseBlindNames = false;
#endif

}  // namespace

bool Excludes::add(std::string_view written, std::string& problem) {
    std::string glob(written);
#if defined(_WIN32)
    // A separator, as in the paths it is matched with; so never an escape.
    std::replace(glob.begin(), glob.end(), '\\', '/');
#endif
    const auto refuse = [&](const std::string& why) {
        problem = "--exclude '" + std::string(written) + "': " + why;
        return false;
    };
    Rule rule{{}, false, false};
    while (glob.ends_with('/')) {
        rule.folders_only = true;
        glob.pop_back();
    }
    while (glob.starts_with("./")) {
        rule.whole_path = true;  // below the operand's own folder
        glob.erase(0, 2);
    }
    if (glob.empty() || glob == ".") return refuse("the pattern names no entry of a folder");
    if (const std::string why = glob_problem(glob); !why.empty()) return refuse(why);
    rule.whole_path = rule.whole_path || glob.find('/') != std::string::npos;
    rule.pattern = glob_text(glob);
    rules_.push_back(std::move(rule));
    return true;
}

Excludes::Entry Excludes::entry(std::string_view name, std::string_view path) {
#if defined(_WIN32)
    // The walk joins names with the system's `\`, a pattern with `/`. Names
    // are UTF-8 here, so no 0x5C is the second byte of a character.
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return {glob_text(name), glob_text(slashed)};
#else
    return {glob_text(name), glob_text(path)};
#endif
}

bool Excludes::matches(const Entry& entry, bool folder_rules) const {
    return std::any_of(rules_.begin(), rules_.end(), [&](const Rule& rule) {
        return rule.folders_only == folder_rules &&
               glob_matches(rule.pattern, rule.whole_path ? entry.path : entry.name,
                            kCaseBlindNames);
    });
}

}  // namespace bookconv::cli
