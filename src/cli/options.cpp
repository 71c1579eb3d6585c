/*
 * Turns the command line into a request with its options, and prints the help, both from the one
 * table of option rows. The rows are first made into getopt_long's tables; each value getopt_long
 * returns is then traced back to its row, whose apply stores the setting. Only when every option
 * has been read are operands gathered and combinations checked, and the owner of standard output
 * is decided last. The first problem found is the one reported.
 */
#include "cli/options.hpp"

#include <getopt.h>

#include <string_view>

#include "cli/option_table.hpp"

namespace bookconv::cli {
namespace {

// getopt's value of a long option without a short form: past every byte.
constexpr int kLongOnly = 256;

// Gives each row a number that row_of can turn back into the row: the short letter's byte, or 256
// plus the row's index, so that row 3 without a letter is 259. The unsigned cast keeps a letter
// from becoming negative, and so below 256 and clear of the others.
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
        // long_options keeps pointers into these strings. Without the reserve, a growing vector
        // would move them and leave the earlier pointers dangling.
        names.reserve(kOptionRows.size());
        for (std::size_t row = 0; row < kOptionRows.size(); ++row) {
            const OptionRow& option = kOptionRows[row];
            const int has_argument = option.value.empty() ? no_argument : required_argument;
            if (option.short_name != '\0') {
                short_options += option.short_name;
                // In getopt's notation a colon after a letter means that the option takes a value.
                if (has_argument == required_argument) short_options += ':';
            }
            names.emplace_back(option.long_name);
            long_options.push_back(
                {names.back().c_str(), has_argument, nullptr, getopt_value(row)});
        }
        // getopt_long finds the end of the table by this all-zero entry.
        long_options.push_back({nullptr, 0, nullptr, 0});
    }
};

// What the command line's own text was for the option getopt just read.
std::string option_text(char** argv, int index) {
    std::string text = argv[index];
    // Cuts the value off, so "--report=x" is named as "--report".
    if (const std::size_t equals = text.find('='); equals != std::string::npos) text.erase(equals);
    return text;
}

// An unknown long option, or an abbreviation of several.
std::string unknown_long_option(const std::string& text) {
    std::string meant;
    for (const OptionRow& row : kOptionRows) {
        // The size check keeps a bare "--" from matching every row, since each name starts with
        // the empty string.
        if (text.size() > 2 && row.long_name.starts_with(std::string_view(text).substr(2)))
            meant += (meant.empty() ? "" : ", ") + std::string("--").append(row.long_name);
    }
    // Only a second match adds a comma, so one in the list means that several names fit; otherwise
    // the option is called unknown.
    if (meant.find(',') != std::string::npos) return "ambiguous option '" + text + "': " + meant;
    return "unknown option '" + text + "'";
}

const OptionRow* row_of(int value) {
    for (std::size_t row = 0; row < kOptionRows.size(); ++row) {
        if (getopt_value(row) == value) return &kOptionRows[row];
    }
    return nullptr;
}

// What the options say of standard output, or why they cannot be combined.
std::string decide_standard_output(Options& options) {
    // The options that claim standard output for themselves. Their order here is the order in
    // which a conflict names them: "-l and --diff both write to standard output".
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
    // At most one owner is left at this point, so the order of the owners' branches does not
    // matter. --quiet and --check count only when no owner is set.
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
    // --diff is the name given when --check is set as well.
    const char* const changes_nothing = options.diff ? "--diff" : "--check";
    if (!options.output.empty()) {
        // -o names the one file that one book's conversion goes to.
        if (options.operands.size() != 1 || options.recursive || !options.file_lists.empty())
            return "-o takes one book";
        if (!options.output_dir.empty()) return "-o and --output-dir cannot be combined";
        if (options.changes_nothing())
            return std::string(changes_nothing) + " writes nothing; -o cannot go with it";
    }
    if (!options.output_dir.empty() && options.changes_nothing())
        return std::string(changes_nothing) + " writes nothing; --output-dir cannot go with it";
    // A list of files is enough to go on, even though nothing is known here of what it holds.
    if (options.operands.empty() && options.file_lists.empty()) return "no book given";
    // Standard input is read once, as one thing.
    int readers = 0;
    // Each "-" among the operands adds one, and so does each list read from "-". One of each makes
    // two, which is refused below.
    for (const std::string& operand : options.operands) readers += operand == kStandardStream;
    const bool book_from_input = readers > 0;
    for (const FileList& list : options.file_lists) readers += list.path == kStandardStream;
    if (readers > 1) return "standard input ('-') can be read only once";
    // A stream cannot be replaced by its conversion, nor be given one's attributes.
    if (book_from_input && !options.changes_nothing() && !options.output_on_standard_output())
        return "standard input ('-') is converted only with -o -, --check or --diff";
    // Comes last because it also sets options.standard_output, which only a valid combination
    // should do.
    return decide_standard_output(options);
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    // Built once and kept, as getopt_long's table points into the strings of this same object.
    static const GetoptTables tables;
    CommandLine line;
    Options& options = line.options;
    opterr = 0;  // one message of our own, not getopt's
    optind = 1;
    // The leading ':' tells an option without its value from an unknown one.
    const std::string short_options = ":" + tables.short_options;
    // `index` holds optind as it was before the call. When the two are equal afterwards, getopt is
    // still inside a cluster of short options, as after the x of "-xy".
    for (int value, index = 1; (value = getopt_long(argc, argv, short_options.c_str(),
                                                    tables.long_options.data(), nullptr)) != -1;
         index = optind) {
        // Set before the option is judged, so a wrong one counts too.
        options.any_option = true;
        std::string problem;
        if (value == ':') {
            problem = "option '" + option_text(argv, optind - 1) + "' needs a value";
        } else if (value == '?') {
            const bool in_cluster = optopt != 0 && optopt < kLongOnly && index == optind;
            // The option is known and yet refused: a long option was given a value with "=" that
            // it does not take.
            if (optopt != 0 && row_of(optopt) != nullptr) {
                problem = "option '" + option_text(argv, optind - 1) + "' takes no value";
            } else if (optopt != 0 && (in_cluster || argv[optind - 1][1] != '-')) {
                // Inside a cluster argv[optind - 1] is not yet the cluster itself, so the letter
                // is taken from optopt.
                problem = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
            } else {
                problem = unknown_long_option(option_text(argv, optind - 1));
            }
        } else if (const OptionRow* const row = row_of(value); !row->apply(options, optarg)) {
            problem = row->invalid;
        }
        // Later problems do not replace the first, but the loop still reads the remaining options.
        if (line.problem.empty()) line.problem = problem;
    }
    // With getopt's usual reordering of argv, the operands stand together from optind on, even if
    // options were mixed among them.
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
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
            // Four spaces stand in for "-x, ", so long names line up whether or not there is a
            // short one.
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
        // Pads a short lead to column 26; a lead cleared above becomes 26 spaces.
        lead.resize(kHelpColumn, ' ');
        text += lead;
        for (const char c : option.help) {
            // A line break within an option's help continues at the help column.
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
        "--check or --diff: some book would change, 2 some book failed or the arguments\n"
        "are wrong.\n"
        "Messages and trace lines are Shift_JIS, the bytes the game's tools read,\n"
        "except on a UTF-8 terminal; --message-encoding=utf-8 gives UTF-8 in a pipe\n"
        "or a log too.\n";
    return text;
}

}  // namespace bookconv::cli
