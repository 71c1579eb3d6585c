/*
 * Turns each option on the command line into a change to Options, through a table of small
 * functions. OptionReader finds a row by its short or long name, reads an argument only if the
 * row's value column is filled, and calls apply; false makes the row's invalid text the problem
 * reported, unless an earlier one stands. Flag rows get a null argument and return the value of
 * their assignment, which is true, so they cannot fail. Results go straight into the Options
 * passed in: a repeated single value overwrites the earlier one, while file lists and excludes
 * accumulate. help_text walks the same array, so moving a row moves its help.
 */
#include "cli/options/option_table.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace bookconv::cli {
namespace {

// Bounds an explicit -j only; without one, jobs_for applies the lower kMostDefaultJobs. The
// messages of the jobs row spell this number out, so change them together.
constexpr unsigned kMostJobs = 1024;

// Writes jobs only once the whole text is accepted, so after a failure it keeps its value, where 0
// means that -j was not given.
bool parse_jobs(const char* text, unsigned& jobs) {
    char* end = nullptr;
    // strtoul reports overflow through errno but never clears it, so a value left by an earlier
    // call would make a good number fail.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // An empty text leaves end at its start, and "8x" leaves it at the x. A leading minus needs
    // its own test because strtoul accepts it and negates the result as unsigned, which can land
    // back in range. 0 is refused too, since Options keeps it for "not given".
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < 1 ||
        value > kMostJobs)
        return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

// An option's value that is one of a few words.
template <typename Choice, std::size_t N>
bool parse_word(std::string_view text, const std::pair<std::string_view, Choice> (&words)[N],
                Choice& choice) {
    // The match is exact and case-sensitive: "alw" or "Always" is not "always", although long
    // option names may be shortened. Without a match, choice keeps its value.
    for (const auto& [word, meaning] : words) {
        if (text != word) continue;
        choice = meaning;
        return true;
    }
    return false;
}

bool parse_encoding(std::string_view text, MessageEncoding& encoding) {
    // "utf8" without the hyphen is refused. These words also stand in the option's row and in
    // parse_command_line's message about the environment variable, so a new one belongs in all
    // three.
    constexpr std::pair<std::string_view, MessageEncoding> kWords[] = {
        {"auto", MessageEncoding::AUTO},
        {"sjis", MessageEncoding::SJIS},
        {"utf-8", MessageEncoding::UTF8}};
    return parse_word(text, kWords, encoding);
}

bool parse_progress(std::string_view text, Progress& progress) {
    constexpr std::pair<std::string_view, Progress> kWords[] = {
        {"auto", Progress::AUTO}, {"always", Progress::ALWAYS}, {"never", Progress::NEVER}};
    return parse_word(text, kWords, progress);
}

bool parse_colour(std::string_view text, Colour& colour) {
    constexpr std::pair<std::string_view, Colour> kWords[] = {
        {"auto", Colour::AUTO}, {"always", Colour::ALWAYS}, {"never", Colour::NEVER}};
    return parse_word(text, kWords, colour);
}

// Both list options append to one vector, so their order on the command line survives, each entry
// carrying its own separator. An empty name is stored before it is refused, but the problem then
// ends parse_command_line before the lists are looked at.
bool add_file_list(Options& options, const char* argument, bool null_separated) {
    options.file_lists.push_back({argument, null_separated});
    return !options.file_lists.back().path.empty();
}

bool add_exclude(Options& options, const char* argument) {
    // Only emptiness is checked here, not the form of the pattern.
    options.excludes.emplace_back(argument);
    return !options.excludes.back().empty();
}

// A file or folder argument may be anything but empty.
bool set_path(std::string& path, const char* argument) {
    path = argument;
    // An empty string in Options means that the option was not given, so accepting "--output-dir="
    // would silently drop the option.
    return !path.empty();
}

}  // namespace

// Gives parse_command_line the same words for the environment variable as the option takes.
bool parse_message_encoding(std::string_view text, MessageEncoding& encoding) {
    return parse_encoding(text, encoding);
}

// clang-format off
const std::array<OptionRow, 22> kOptionRows = {{
    {'r', "recursive", "", "a folder operand stands for every .txt file below it",
     [](Options& o, const char*) { return o.recursive = true; }, ""},
    {'\0', "files-from", "FILE", "also convert the books named in FILE, one a line\n"
                                 "(- for standard input)",
     [](Options& o, const char* a) { return add_file_list(o, a, false); },
     "--files-from takes the name of a file, or -"},
    {'\0', "files0-from", "FILE", "the same, names ended by NUL (find -print0)",
     [](Options& o, const char* a) { return add_file_list(o, a, true); },
     "--files0-from takes the name of a file, or -"},
    {'\0', "exclude", "GLOB", "with -r, leave out the files and folders named GLOB\n"
                              "at any depth; GLOB with a / matches the path below\n"
                              "the operand, one ending in / folders only (repeatable)",
     [](Options& o, const char* a) { return add_exclude(o, a); },
     "--exclude takes a pattern"},
    {'j', "jobs", "N", "convert up to N books at once (default: one a\n"
                       "processor, at most 16; -j 1 one after another)",
     [](Options& o, const char* a) { return parse_jobs(a, o.jobs); },
     "-j takes a number from 1 to 1024"},
    {'\0', "check", "", "change nothing; exit 1 if some book would change",
     [](Options& o, const char*) { return o.check = true; }, ""},
    {'\0', "diff", "", "change nothing; show what would change as a unified\n"
                      "diff (patch applies it); exit as --check",
     [](Options& o, const char*) { return o.diff = true; }, ""},
    {'\0', "color", "auto|always|never", "colour the diff; auto: on a terminal (default)",
     [](Options& o, const char* a) { return parse_colour(a, o.colour); },
     "--color takes auto, always or never"},
    {'l', "list", "", "print the name of each book changed (or, with\n"
                      "--check, that would change), one per line",
     [](Options& o, const char*) { return o.list = true; }, ""},
    {'z', "null", "", "end the names of --list with NUL, not a line feed",
     [](Options& o, const char*) { return o.null_separated = true; }, ""},
    {'q', "quiet", "", "no trace lines, no summary",
     [](Options& o, const char*) { return o.quiet = true; }, ""},
    {'\0', "progress", "auto|always|never", "a status line of a long run on standard error;\n"
                                             "auto: on a terminal (default); never with -q",
     [](Options& o, const char* a) { return parse_progress(a, o.progress); },
     "--progress takes auto, always or never"},
    {'v', "verbose", "", "a line for every book: converted, unchanged, would\n"
                         "change, failed",
     [](Options& o, const char*) { return o.verbose = true; }, ""},
    {'\0', "follow-symlinks", "", "convert the target of a symbolic link, keep the link",
     [](Options& o, const char*) { return o.follow_symlinks = true; }, ""},
    {'\0', "message-encoding", "auto|sjis|utf-8",
     "messages and trace in Shift_JIS, or UTF-8; auto: UTF-8\n"
     "on a terminal whose locale is UTF-8 (default: as\n"
     "BOOKCONV_MESSAGE_ENCODING says, else auto)",
     [](Options& o, const char* a) {
         // Set even when the word turns out to be wrong, so the environment is then not consulted.
         // It also lets an explicit "auto" win over the environment, which encoding alone could
         // not show because AUTO is its default.
         o.encoding_given = true;
         return parse_encoding(a, o.encoding);
     },
     "--message-encoding takes auto, sjis or utf-8"},
    {'o', "output", "FILE", "write the one book's conversion to FILE (- for standard\n"
                            "output), keep the book; BOOK - reads standard input",
     [](Options& o, const char* a) { return set_path(o.output, a); },
     "-o takes the name of a file"},
    {'\0', "output-dir", "DIR", "write each conversion to DIR/<its path below the\n"
                                "operand>, keep the books",
     [](Options& o, const char* a) { return set_path(o.output_dir, a); },
     "--output-dir takes the name of a folder"},
    {'\0', "report", "FILE", "a JSON Lines report of every book to FILE (- for\n"
                             "standard output): changes, resources, what was dropped",
     [](Options& o, const char* a) { return set_path(o.report, a); },
     "--report takes the name of a file, or -"},
    {'\0', "resources", "", "after the run, every FOLDER\\SRC the books name, sorted",
     [](Options& o, const char*) { return o.resources = true; }, ""},
    {'\0', "assets", "DIR", "look up every resource the converted books name in\n"
                            "the new edition's data folder DIR; report those\n"
                            "not found (exit 1 when some are)",
     [](Options& o, const char* a) { return set_path(o.assets, a); },
     "--assets takes the name of a folder"},
    {'h', "help", "", "show this help and exit",
     [](Options& o, const char*) { return o.help = true; }, ""},
    {'V', "version", "", "show the version and exit",
     [](Options& o, const char*) { return o.version = true; }, ""},
}};
// clang-format on

}  // namespace bookconv::cli
