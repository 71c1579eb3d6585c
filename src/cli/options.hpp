// The command line: `bookconv [OPTION]... BOOK...`, parsed GNU-style.
#pragma once

#include <string>
#include <vector>

namespace bookconv::cli {

enum class MessageEncoding { AUTO, SJIS, UTF8 };

struct Options {
    std::vector<std::string> operands;
    bool recursive = false;
    unsigned jobs = 1;
    bool check = false;
    bool list = false;
    bool null_separated = false;  // -z: the list separated by NUL
    bool quiet = false;
    bool verbose = false;
    bool follow_symlinks = false;
    MessageEncoding encoding = MessageEncoding::AUTO;
    std::string report;      // --report=FILE, "-" for standard output
    bool resources = false;  // --resources
    std::string output;      // -o FILE: one book's conversion to FILE
    std::string output_dir;  // --output-dir=DIR
    // No option given at all: `bookconv BOOK` keeps the form of the one-book
    // program, messages without the book's name and no summary.
    bool any_option = false;
};

enum class Request { RUN, HELP, VERSION, BAD_ARGUMENTS };

struct CommandLine {
    Request request = Request::BAD_ARGUMENTS;
    Options options;
};

// An unknown option, a missing or malformed option argument, or no operand is
// BAD_ARGUMENTS; --help and --version win over everything else.
CommandLine parse_command_line(int argc, char** argv);

// The text of --help, lines ended by CR LF.
extern const char* const kHelp;

}  // namespace bookconv::cli
