#include "cli/options.hpp"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bookconv::cli {
namespace {

// Long options without a short form.
enum : int { CHECK = 256, FOLLOW_SYMLINKS, MESSAGE_ENCODING, REPORT, RESOURCES, OUTPUT_DIR };

constexpr option kLongOptions[] = {
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"check", no_argument, nullptr, CHECK},
    {"list", no_argument, nullptr, 'l'},
    {"null", no_argument, nullptr, 'z'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"follow-symlinks", no_argument, nullptr, FOLLOW_SYMLINKS},
    {"message-encoding", required_argument, nullptr, MESSAGE_ENCODING},
    {"report", required_argument, nullptr, REPORT},
    {"resources", no_argument, nullptr, RESOURCES},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, OUTPUT_DIR},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

bool parse_jobs(const char* text, unsigned& jobs) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < 1 || value > 1024)
        return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

bool parse_encoding(std::string_view text, MessageEncoding& encoding) {
    if (text == "auto") {
        encoding = MessageEncoding::AUTO;
    } else if (text == "sjis") {
        encoding = MessageEncoding::SJIS;
    } else if (text == "utf-8") {
        encoding = MessageEncoding::UTF8;
    } else {
        return false;
    }
    return true;
}

}  // namespace

const char* const kHelp =
    "Usage: bookconv [OPTION]... BOOK...\r\n"
    "Convert scenario books of the first release to the Torvane Edition, in place.\r\n"
    "A book is replaced only by its complete conversion; a book whose conversion\r\n"
    "is the book itself is left untouched.\r\n"
    "\r\n"
    "  -r, --recursive         a folder operand stands for every .txt file below it\r\n"
    "  -j, --jobs=N            convert up to N books at once (default 1)\r\n"
    "      --check             change nothing; exit 1 if some book would change\r\n"
    "  -l, --list              print the name of each book changed (or, with\r\n"
    "                          --check, that would change), one per line\r\n"
    "  -z, --null              end the names of --list with NUL, not a line feed\r\n"
    "  -q, --quiet             no trace lines, no summary\r\n"
    "  -v, --verbose           a line for every book: converted, unchanged, failed\r\n"
    "      --follow-symlinks   convert the target of a symbolic link, keep the link\r\n"
    "      --message-encoding=auto|sjis|utf-8\r\n"
    "                          messages and trace in Shift_JIS, or UTF-8; auto: UTF-8\r\n"
    "                          on a terminal whose locale is UTF-8 (default)\r\n"
    "  -o, --output=FILE       write the one book's conversion to FILE, keep the book\r\n"
    "      --output-dir=DIR    write each conversion to DIR/<its path below the\r\n"
    "                          operand>, keep the books\r\n"
    "      --report=FILE       a JSON Lines report of every book to FILE (- for\r\n"
    "                          standard output): changes, resources, what was dropped\r\n"
    "      --resources         after the run, every FOLDER\\SRC the books name, sorted\r\n"
    "  -h, --help              show this help and exit\r\n"
    "  -V, --version           show the version and exit\r\n"
    "\r\n"
    "Work files (test0.txt, test1.txt, ...) are made in the current directory.\r\n"
    "Exit status: 0 success (with --check: nothing would change), 1 with --check:\r\n"
    "some book would change, 2 some book failed or the arguments are wrong.\r\n";

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    Options& options = line.options;
    bool help = false, version = false, bad = false;
    opterr = 0;  // one message of our own, not getopt's
    optind = 1;
    for (int option;
         (option = getopt_long(argc, argv, "rj:lzqvo:hV", kLongOptions, nullptr)) != -1;) {
        options.any_option = true;
        switch (option) {
            case 'r':
                options.recursive = true;
                break;
            case 'j':
                bad |= !parse_jobs(optarg, options.jobs);
                break;
            case CHECK:
                options.check = true;
                break;
            case 'l':
                options.list = true;
                break;
            case 'z':
                options.null_separated = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'v':
                options.verbose = true;
                break;
            case FOLLOW_SYMLINKS:
                options.follow_symlinks = true;
                break;
            case MESSAGE_ENCODING:
                bad |= !parse_encoding(optarg, options.encoding);
                break;
            case REPORT:
                options.report = optarg;
                bad |= options.report.empty();
                break;
            case RESOURCES:
                options.resources = true;
                break;
            case 'o':
                options.output = optarg;
                bad |= options.output.empty();
                break;
            case OUTPUT_DIR:
                options.output_dir = optarg;
                bad |= options.output_dir.empty();
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            default:  // unknown, or an argument missing
                bad = true;
                break;
        }
    }
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
    if (help) {
        line.request = Request::HELP;
    } else if (version) {
        line.request = Request::VERSION;
    } else if (!options.output.empty() && (options.operands.size() != 1 || options.recursive ||
                                           !options.output_dir.empty() || options.check)) {
        // -o names the one file that one book's conversion goes to.
    } else if (!options.output_dir.empty() && options.check) {
        // A check writes nothing anywhere.
    } else if (!bad && !options.operands.empty()) {
        line.request = Request::RUN;
    }
    return line;
}

}  // namespace bookconv::cli
