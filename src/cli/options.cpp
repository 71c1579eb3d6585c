#include "cli/options.hpp"

#include <getopt.h>

#include <string_view>

#include "cli/option_table.hpp"

namespace bookconv::cli {
namespace {

// getopt's value of a long option without a short form: past every byte.
constexpr int kLongOnly = 256;

int getopt_value(std::size_t row) {
    const char short_name = kOptionRows[row].short_name;
    return short_name != '\0' ? static_cast<unsigned char>(short_name)
                              : kLongOnly + static_cast<int>(row);
}

// getopt_long's two tables, made from the rows.
struct GetoptTables {
    std::string short_options;
    std::vector<std::string> names;  // kept alive for `long_options`
    std::vector<option> long_options;

    GetoptTables() {
        names.reserve(kOptionRows.size());
        for (std::size_t row = 0; row < kOptionRows.size(); ++row) {
            const OptionRow& option = kOptionRows[row];
            const int has_argument = option.value.empty() ? no_argument : required_argument;
            if (option.short_name != '\0') {
                short_options += option.short_name;
                if (has_argument == required_argument) short_options += ':';
            }
            names.emplace_back(option.long_name);
            long_options.push_back(
                {names.back().c_str(), has_argument, nullptr, getopt_value(row)});
        }
        long_options.push_back({nullptr, 0, nullptr, 0});
    }
};

const OptionRow* row_of(int value) {
    for (std::size_t row = 0; row < kOptionRows.size(); ++row) {
        if (getopt_value(row) == value) return &kOptionRows[row];
    }
    return nullptr;
}

// What the options say of standard output, or why they cannot be combined.
std::string decide_standard_output(Options& options) {
    const int owners =
        int{options.list} + int{options.resources} + int{options.report_on_standard_output()};
    if (owners > 1) return "-l, --resources and --report=- each write to standard output";
    if (options.list) {
        options.standard_output = StandardOutput::LIST;
    } else if (options.resources) {
        options.standard_output = StandardOutput::RESOURCES;
    } else if (options.report_on_standard_output()) {
        options.standard_output = StandardOutput::REPORT;
    } else if (options.quiet || options.check) {
        options.standard_output = StandardOutput::NOTHING;
    } else {
        options.standard_output = StandardOutput::TRACE;
    }
    return "";
}

// Why the options and operands do not make a run, or "".
std::string combination_problem(Options& options) {
    if (!options.output.empty()) {
        // -o names the one file that one book's conversion goes to.
        if (options.operands.size() != 1 || options.recursive) return "-o takes one book";
        if (!options.output_dir.empty()) return "-o and --output-dir cannot be combined";
        if (options.check) return "--check writes nothing; -o cannot go with it";
    }
    if (!options.output_dir.empty() && options.check)
        return "--check writes nothing; --output-dir cannot go with it";
    if (options.operands.empty()) return "no book given";
    return decide_standard_output(options);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    static const GetoptTables tables;
    CommandLine line;
    Options& options = line.options;
    opterr = 0;  // one message of our own, not getopt's
    optind = 1;
    for (int value; (value = getopt_long(argc, argv, tables.short_options.c_str(),
                                         tables.long_options.data(), nullptr)) != -1;) {
        options.any_option = true;
        const OptionRow* const row = row_of(value);
        if (row == nullptr) {  // unknown, or an argument missing
            if (line.problem.empty()) line.problem = "unknown option, or one without its value";
        } else if (!row->apply(options, optarg) && line.problem.empty()) {
            line.problem = row->invalid;
        }
    }
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
    if (options.help) {
        line.request = Request::HELP;
    } else if (options.version) {
        line.request = Request::VERSION;
    } else if (line.problem.empty() && (line.problem = combination_problem(options)).empty()) {
        line.request = Request::RUN;
    }
    return line;
}

std::string help_text() {
    constexpr std::size_t kHelpColumn = 26;
    std::string text =
        "Usage: bookconv [OPTION]... BOOK...\r\n"
        "Convert scenario books of the first release to the Torvane Edition, in place.\r\n"
        "A book is replaced only by its complete conversion; a book whose conversion\r\n"
        "is the book itself is left untouched.\r\n"
        "\r\n";
    const std::string indent(kHelpColumn, ' ');
    for (const OptionRow& option : kOptionRows) {
        std::string lead = "  ";
        if (option.short_name != '\0') {
            lead += '-';
            lead += option.short_name;
            lead += ", --";
        } else {
            lead += "    --";
        }
        lead += option.long_name;
        if (!option.value.empty()) {
            lead += '=';
            lead += option.value;
        }
        // A long lead has its help on the lines below.
        if (lead.size() + 2 > kHelpColumn) {
            text += lead;
            text += "\r\n";
            lead.clear();
        }
        lead.resize(kHelpColumn, ' ');
        text += lead;
        for (const char c : option.help) {
            if (c == '\n') {
                text += "\r\n";
                text += indent;
            } else {
                text += c;
            }
        }
        text += "\r\n";
    }
    text +=
        "\r\n"
        "Work files (test0.txt, test1.txt, ...) are made in the current directory.\r\n"
        "Exit status: 0 success (with --check: nothing would change), 1 with --check:\r\n"
        "some book would change, 2 some book failed or the arguments are wrong.\r\n";
    return text;
}

}  // namespace bookconv::cli
