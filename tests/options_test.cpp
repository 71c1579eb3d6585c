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
    text += " jobs=" + (o.jobs == 0 ? std::string("auto") : std::to_string(o.jobs));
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
        {{"a.txt"}, "[a.txt] jobs=auto (no option)"},
        // Options and operands in any order; the operands keep theirs.
        {{"a.txt", "-r", "b.txt", "-q"}, "[a.txt][b.txt] jobs=auto r q"},
        // `--` ends the options; `-` alone is an operand.
        {{"-r", "--", "-q", "--", "a"}, "[-q][--][a] jobs=auto r"},
        {{"a", "--", "-j"}, "[a][-j] jobs=auto (no option)"},
        {{"-", "-q", "--check"}, "[-] jobs=auto q check"},
        // A short option's value: the rest of its argument, or the next one.
        {{"-j8", "a"}, "[a] jobs=8"},
        {{"-j", "8", "a"}, "[a] jobs=8"},
        {{"-rqj3", "a"}, "[a] jobs=3 r q"},
        {{"-o", "-q", "a"}, "[a] jobs=auto output=-q"},
        {{"-o", "--", "a"}, "[a] jobs=auto output=--"},
        // A long option's value: after '=' (even an empty one), or the next argument.
        {{"--jobs=5", "a"}, "[a] jobs=5"},
        {{"--jobs", "5", "a"}, "[a] jobs=5"},
        {{"--report=-", "a"}, "[a] jobs=auto report=-"},
        {{"--report=a=b", "a"}, "[a] jobs=auto report=a=b"},
        {{"--report=", "a"}, "problem: --report takes the name of a file, or -"},
        // Long names shortened to what no other name begins with; the whole
        // name wins over the longer names it begins.
        {{"--rec", "--jo=2", "a"}, "[a] jobs=2 r"},
        {{"--output=x", "a"}, "[a] jobs=auto output=x"},
        {{"--output-d=x", "a"}, "[a] jobs=auto output-dir=x"},
        {{"--out=x", "a"}, "problem: ambiguous option '--out': --output, --output-dir"},
        {{"--=x", "a"}, "problem: unknown option '--'"},
        {{"---x", "a"}, "problem: unknown option '---x'"},
        // The number of jobs: from 1 to 1024, in decimal, nothing else.
        {{"-j1024", "a"}, "[a] jobs=1024"},
        {{"--jobs=1", "a"}, "[a] jobs=1"},
        {{"-j1025", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"--jobs=0", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"-j", "-1", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"-j", "4294967297", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"-j", "18446744073709551617", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"-j", "8x", "a"}, "problem: -j takes a number from 1 to 1024"},
        {{"--jobs=", "a"}, "problem: -j takes a number from 1 to 1024"},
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
        {{"-h", "--", "--bogus"}, "[--bogus] jobs=auto help"},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& arg : c.args) args += "'" + arg + "' ";
        EXPECT_EQ(reading_of(c.args), c.reading) << args;
    }
}

// Without -j a batch takes a job a processor, up to 16; -j 1 is the serial
// run, and the one-book form stays one book at a time.
TEST(CommandLine, JobsFollowTheProcessorsUnlessToldOtherwise) {
    Options options;
    EXPECT_EQ(jobs_for(options, false, 1), 1u);
    EXPECT_EQ(jobs_for(options, false, 6), 6u);
    EXPECT_EQ(jobs_for(options, false, 16), 16u);
    EXPECT_EQ(jobs_for(options, false, 64), 16u);
    EXPECT_EQ(jobs_for(options, true, 64), 1u);
    options.jobs = 1;
    EXPECT_EQ(jobs_for(options, false, 64), 1u);
    options.jobs = 40;
    EXPECT_EQ(jobs_for(options, false, 4), 40u);
}

}  // namespace
}  // namespace bookconv::cli
