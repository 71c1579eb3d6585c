#include "cli/options/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/options/option_table.hpp"

namespace bookconv::cli {
namespace {

// The row of a short option, or null.
const OptionRow* short_row(char name) {
    for (const OptionRow& row : kOptionRows) {
        if (name != '\0' && row.short_name == name) return &row;
    }
    return nullptr;
}

// An unknown long option, or an abbreviation of several.
std::string unknown_long_option(std::string_view text) {
    std::string meant;
    for (const OptionRow& row : kOptionRows) {
        if (text.size() > 2 && row.long_name.starts_with(text.substr(2)))
            meant += (meant.empty() ? "" : ", ") + std::string("--").append(row.long_name);
    }
    if (meant.find(',') != std::string::npos)
        return "ambiguous option '" + std::string(text) + "': " + meant;
    return "unknown option '" + std::string(text) + "'";
}

// The row a long option names: its whole name, or a beginning that is the
// beginning of no other option's name. Null when it names none or several.
const OptionRow* long_row(std::string_view name) {
    const OptionRow* found = nullptr;
    for (const OptionRow& row : kOptionRows) {
        if (row.long_name == name) return &row;
        if (!row.long_name.starts_with(name)) continue;
        if (found != nullptr) return nullptr;
        found = &row;
    }
    return name.empty() ? nullptr : found;
}

// Reads the command line the GNU way, by the rows of the option table:
// options and operands in any order; `-abc` is `-a -b -c`; a short option's
// value is the rest of its argument (`-j8`) or the next argument (`-j 8`), a
// long option's the text after '=' (`--jobs=8`) or the next argument; a long
// option may be shortened to any beginning no other option's name shares;
// `--` ends the options, and `-` alone is an operand. Every argument is read
// even after a mistake, and the first mistake is the one said.
class OptionReader {
  public:
    OptionReader(int argc, char** argv, CommandLine& line)
        : argc_(argc), argv_(argv), line_(line), options_(line.options) {}

    void read() {
        for (index_ = 1; index_ < argc_; ++index_) {
            const std::string_view argument = argv_[index_];
            if (argument == "--") {
                for (++index_; index_ < argc_; ++index_)
                    options_.operands.emplace_back(argv_[index_]);
                break;
            }
            if (argument.size() < 2 || argument[0] != '-') {
                options_.operands.emplace_back(argument);
                continue;
            }
            options_.any_option = true;
            if (argument[1] == '-') {
                read_long(argument);
            } else {
                read_short_options(argument);
            }
        }
    }

  private:
    // An option as the command line wrote it, without its value after '='.
    static std::string_view written(std::string_view argument) {
        return argument.substr(0, argument.find('='));
    }

    void problem(std::string text) {
        if (line_.problem.empty()) line_.problem = std::move(text);
    }

    // The next argument as the value of the option in `argument`, or null.
    const char* next_argument_for(std::string_view argument) {
        if (index_ + 1 < argc_) return argv_[++index_];
        problem("option '" + std::string(written(argument)) + "' needs a value");
        return nullptr;
    }

    void apply(const OptionRow& row, const char* value) {
        if (!row.apply(options_, value)) problem(std::string(row.invalid));
    }

    void read_long(std::string_view argument) {
        const std::string_view name = written(argument).substr(2);
        const OptionRow* const row = long_row(name);
        if (row == nullptr) return problem(unknown_long_option(written(argument)));
        const bool has_value = name.size() + 2 < argument.size();
        if (row->value.empty()) {
            if (has_value)
                return problem("option '" + std::string(written(argument)) + "' takes no value");
            return apply(*row, nullptr);
        }
        const char* const value =
            has_value ? argv_[index_] + name.size() + 3 : next_argument_for(argument);
        if (value != nullptr) apply(*row, value);
    }

    void read_short_options(std::string_view argument) {
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const OptionRow* const row = short_row(argument[at]);
            if (row == nullptr) {
                problem(std::string("unknown option '-") + argument[at] + "'");
            } else if (row->value.empty()) {
                apply(*row, nullptr);
            } else {
                const char* const value =
                    at + 1 < argument.size() ? argv_[index_] + at + 1 : next_argument_for(argument);
                if (value != nullptr) apply(*row, value);
                return;
            }
        }
    }

    int argc_;
    char** argv_;
    CommandLine& line_;
    Options& options_;
    int index_ = 1;
};

// What the options say of standard output, or why they cannot be combined.
std::string decide_standard_output(Options& options) {
    const struct {
        bool wanted;
        const char* name;
    } owners[] = {
        {options.list, "-l"},
        {options.resources, "--resources"},
        {options.report_on_standard_output(), "--report=-"},
        {options.diff, "--diff"},
        {options.output_on_standard_output(), "-o -"},
    };
    const char* first = nullptr;
    for (const auto& owner : owners) {
        if (!owner.wanted) continue;
        if (first != nullptr)
            return std::string(first) + " and " + owner.name + " both write to standard output";
        first = owner.name;
    }
    if (options.diff) {
        options.standard_output = StandardOutput::DIFF;
    } else if (options.output_on_standard_output()) {
        // A filter: the conversion is all that standard output gets.
        options.standard_output = StandardOutput::BOOK;
    } else if (options.list) {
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
    const char* const changes_nothing = options.diff ? "--diff" : "--check";
    if (!options.output.empty()) {
        // -o names the one file that one book's conversion goes to.
        if (options.operands.empty() && options.file_lists.empty())
            return "-o takes one book: name it, or '-' for standard input (bookconv -o " +
                   options.output + " - < book.txt)";
        if (options.operands.size() != 1 || options.recursive || !options.file_lists.empty())
            return "-o takes one book";
        if (!options.output_dir.empty()) return "-o and --output-dir cannot be combined";
        if (options.changes_nothing())
            return std::string(changes_nothing) + " writes nothing; -o cannot go with it";
    }
    if (!options.output_dir.empty() && options.changes_nothing())
        return std::string(changes_nothing) + " writes nothing; --output-dir cannot go with it";
    if (options.operands.empty() && options.file_lists.empty()) return "no book given";
    if (!options.excludes.empty() && !options.recursive)
        return "--exclude leaves out entries of the walk of -r; without -r there is none";
    // Standard input is read once, as one thing.
    int readers = 0;
    for (const std::string& operand : options.operands) readers += operand == kStandardStream;
    const bool book_from_input = readers > 0;
    for (const FileList& list : options.file_lists) readers += list.path == kStandardStream;
    if (readers > 1) return "standard input ('-') can be read only once";
    // A stream cannot be replaced by its conversion, nor be given one's attributes.
    if (book_from_input && !options.changes_nothing() && !options.output_on_standard_output())
        return "standard input ('-') is converted only with -o -, --check or --diff";
    return decide_standard_output(options);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    Options& options = line.options;
    OptionReader(argc, argv, line).read();
    if (const char* setting = std::getenv(kMessageEncodingVariable);
        setting != nullptr && *setting != '\0' && !options.encoding_given &&
        !parse_message_encoding(setting, options.encoding) && line.problem.empty()) {
        line.problem = std::string(kMessageEncodingVariable) + " takes auto, sjis or utf-8, not '" +
                       setting + "'";
    }
    // A mistake wins over --help and --version: they would hide it.
    if (!line.problem.empty()) return line;
    if (options.help) {
        line.request = Request::HELP;
    } else if (options.version) {
        line.request = Request::VERSION;
    } else if ((line.problem = combination_problem(options)).empty()) {
        line.request = Request::RUN;
    }
    return line;
}

unsigned jobs_for(const Options& options, bool one_book, unsigned processors) {
    if (options.jobs != 0) return options.jobs;
    if (one_book) return 1;
    return std::clamp(processors, 1u, kMostDefaultJobs);
}

std::string help_text() {
    constexpr std::size_t kHelpColumn = 26;
    std::string text =
        "Usage: bookconv [OPTION]... BOOK...\n"
        "Convert scenario books of the first release to the Torvane Edition, in place.\n"
        "A book is replaced only by its complete conversion; a book whose conversion\n"
        "is the book itself is left untouched.\n"
        "\n";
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
            text += "\n";
            lead.clear();
        }
        lead.resize(kHelpColumn, ' ');
        text += lead;
        for (const char c : option.help) {
            if (c == '\n') {
                text += "\n";
                text += indent;
            } else {
                text += c;
            }
        }
        text += "\n";
    }
    text +=
        "\n"
        "Work files (test0.txt, test1.txt, ...) are made in the current directory.\n"
        "Exit status: 0 success (with --check or --diff: nothing would change), 1 with\n"
        "--check or --diff: some book would change, or with --assets: some resource is\n"
        "not in the data folder, 2 some book failed or the arguments are wrong.\n"
        "Messages and trace lines are Shift_JIS, the bytes the game's tools read,\n"
        "except on a UTF-8 terminal; --message-encoding=utf-8 (or the environment's\n"
        "BOOKCONV_MESSAGE_ENCODING=utf-8) gives UTF-8 in a pipe or a log too. A book's\n"
        "name is given in the encoding of the line it stands in.\n";
    return text;
}

}  // namespace bookconv::cli
