// The command line: `bookconv [OPTION]... BOOK...`, parsed GNU-style, and
// every decision that follows from the options alone, made once here: what a
// run does, and what (if anything) it writes on standard output.
#pragma once

#include <string>
#include <vector>

namespace bookconv::cli {

enum class MessageEncoding { AUTO, SJIS, UTF8 };
enum class Colour { AUTO, ALWAYS, NEVER };
enum class Progress { AUTO, ALWAYS, NEVER };

// The operand that stands for standard input, and the -o that stands for
// standard output.
inline constexpr const char* kStandardStream = "-";

// --files-from=FILE or --files0-from=FILE: more books, named in a file.
struct FileList {
    std::string path;  // "-": standard input
    bool null_separated;
};

// Standard output has one owner in a run; a combination of options that
// would mix two of them is refused.
enum class StandardOutput {
    TRACE,      // the "eletmp :" lines of the books' resources
    LIST,       // -l: the names of the books changed
    RESOURCES,  // --resources: the resources the books name, after the run
    REPORT,     // --report=-: the JSON Lines report
    DIFF,       // --diff: the diff of each book that would change
    BOOK,       // -o -: the one book's conversion
    NOTHING,    // -q, or a check, without any of the above
};

struct Options {
    std::vector<std::string> operands;
    bool recursive = false;
    unsigned jobs = 0;  // -j N; 0: not given, as many as the processors (jobs_for)
    bool check = false;
    bool list = false;
    bool null_separated = false;  // -z: the list separated by NUL
    bool quiet = false;
    bool verbose = false;
    bool follow_symlinks = false;
    MessageEncoding encoding = MessageEncoding::AUTO;
    bool encoding_given = false;  // --message-encoding, which wins over the environment
    std::string report;           // --report=FILE, "-" for standard output
    bool resources = false;       // --resources
    std::string assets;           // --assets=DIR: the new edition's data folder
    std::string output;           // -o FILE: one book's conversion to FILE
    std::string output_dir;       // --output-dir=DIR
    bool diff = false;            // --diff: show what would change, change nothing
    Colour colour = Colour::AUTO;
    Progress progress = Progress::AUTO;  // --progress: the status line of a long run
    std::vector<FileList> file_lists;    // in the order given
    std::vector<std::string> excludes;   // --exclude=GLOB, for the walk's entries
    bool help = false;
    bool version = false;
    // No option given at all: `bookconv BOOK` keeps the form of the one-book
    // program, messages without the book's name and no summary.
    bool any_option = false;

    // Decided from the above once they are all read.
    StandardOutput standard_output = StandardOutput::TRACE;
    bool report_on_standard_output() const { return report == kStandardStream; }
    bool output_on_standard_output() const { return output == kStandardStream; }
    // A check or a diff: the books are only compared with their conversions.
    bool changes_nothing() const { return check || diff; }
    // Whether the books' conversions are watched for a report, the list of
    // resources or the check of the data folder.
    bool observed() const { return !report.empty() || resources || !assets.empty(); }
};

enum class Request { RUN, HELP, VERSION, BAD_ARGUMENTS };

struct CommandLine {
    Request request = Request::BAD_ARGUMENTS;
    Options options;
    // For BAD_ARGUMENTS: what was wrong, in English.
    std::string problem;
};

// The environment variable that sets the default of --message-encoding, so
// that a CI log can be UTF-8 without every call saying so.
inline constexpr const char* kMessageEncodingVariable = "BOOKCONV_MESSAGE_ENCODING";

// An unknown option, a missing or malformed option argument, a combination
// that makes no sense, or no operand is BAD_ARGUMENTS, with the problem said;
// --help and --version win over everything else but a mistake. An encoding
// that BOOKCONV_MESSAGE_ENCODING names (when no option does) is taken, and one
// it misspells is a mistake too.
CommandLine parse_command_line(int argc, char** argv);

// The most jobs a batch takes when -j does not say: beyond that the disk, not
// the processors, is the bound.
inline constexpr unsigned kMostDefaultJobs = 16;

// How many books a run converts at once: as -j says, else one for the
// one-book form and otherwise as many as the `processors` the process may run
// on, up to kMostDefaultJobs. Every output is the same at any number.
unsigned jobs_for(const Options& options, bool one_book, unsigned processors);

// The text of --help, for people and pagers: lines ended by LF.
std::string help_text();

}  // namespace bookconv::cli
