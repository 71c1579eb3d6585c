// The command line read by the rows of the option table, in memory: where
// options may stand, how their values are given, and which mistake is said.
#include "cli/options/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bookconv::cli {
namespace {

// What a command line came to: the first problem, or the operands and the
// options that carry a value.
std::string reading_of(std::vector<std::string> args) {
    args.insert(args.begin(), "bookconv");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const CommandLine line = parse_command_line(static_cast<int>(args.size()), argv.data());
    if (!line.problem.empty()) return "problem: " + line.problem;
    const Options& o = line.options;
    std::string text;
    for (const std::string& operand : o.operands) text += "[" + operand + "]";
    text += " jobs=" + std::to_string(o.jobs);
    if (o.recursive) text += " r";
    if (o.quiet) text += " q";
    if (o.check) text += " check";
    if (o.help) text += " help";
    if (!o.output.empty()) text += " output=" + o.output;
    if (!o.output_dir.empty()) text += " output-dir=" + o.output_dir;
    if (!o.report.empty()) text += " report=" + o.report;
    if (!o.any_option) text += " (no option)";
    return text;
}

TEST(CommandLine, OptionsValuesAndOperandsInEveryForm) {
    const struct {
        std::vector<std::string> args;
        std::string reading;
    } cases[] = {
        {{"a.txt"}, "[a.txt] jobs=1 (no option)"},
        // Options and operands in any order; the operands keep theirs.
        {{"a.txt", "-r", "b.txt", "-q"}, "[a.txt][b.txt] jobs=1 r q"},
        // `--` ends the options; `-` alone is an operand.
        {{"-r", "--", "-q", "--", "a"}, "[-q][--][a] jobs=1 r"},
        {{"a", "--", "-j"}, "[a][-j] jobs=1 (no option)"},
        {{"-", "-q", "--check"}, "[-] jobs=1 q check"},
        // A short option's value: the rest of its argument, or the next one.
        {{"-j8", "a"}, "[a] jobs=8"},
        {{"-j", "8", "a"}, "[a] jobs=8"},
        {{"-rqj3", "a"}, "[a] jobs=3 r q"},
        {{"-o", "-q", "a"}, "[a] jobs=1 output=-q"},
        {{"-o", "--", "a"}, "[a] jobs=1 output=--"},
        // A long option's value: after '=' (even an empty one), or the next argument.
        {{"--jobs=5", "a"}, "[a] jobs=5"},
        {{"--jobs", "5", "a"}, "[a] jobs=5"},
        {{"--report=-", "a"}, "[a] jobs=1 report=-"},
        {{"--report=a=b", "a"}, "[a] jobs=1 report=a=b"},
        {{"--report=", "a"}, "problem: --report takes the name of a file, or -"},
        // Long names shortened to what no other name begins with; the whole
        // name wins over the longer names it begins.
        {{"--rec", "--jo=2", "a"}, "[a] jobs=2 r"},
        {{"--output=x", "a"}, "[a] jobs=1 output=x"},
        {{"--output-d=x", "a"}, "[a] jobs=1 output-dir=x"},
        {{"--out=x", "a"}, "problem: ambiguous option '--out': --output, --output-dir"},
        {{"--=x", "a"}, "problem: unknown option '--'"},
        {{"---x", "a"}, "problem: unknown option '---x'"},
        // Values where none is taken, none where one is needed.
        {{"--che=1", "a"}, "problem: option '--che' takes no value"},
        {{"a", "--jobs"}, "problem: option '--jobs' needs a value"},
        {{"a", "-qj"}, "problem: option '-qj' needs a value"},
        // Unknown short options inside a cluster, and bytes that are no option.
        {{"-xq", "a"}, "problem: unknown option '-x'"},
        {{"-q\xE9", "a"}, "problem: unknown option '-\xE9'"},
        {{"", "-x"}, "problem: unknown option '-x'"},
        // Every argument is read; the first mistake is the one said, and it
        // wins over --help.
        {{"--bogus", "-j0", "-h"}, "problem: unknown option '--bogus'"},
        {{"-j0", "--bogus", "-h"}, "problem: -j takes a number from 1 to 1024"},
        {{"-h", "--", "--bogus"}, "[--bogus] jobs=1 help"},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& arg : c.args) args += "'" + arg + "' ";
        EXPECT_EQ(reading_of(c.args), c.reading) << args;
    }
}

}  // namespace
}  // namespace bookconv::cli
