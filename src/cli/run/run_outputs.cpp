#include "cli/run/run_outputs.hpp"

#include <map>
#include <optional>

namespace bookconv::cli {
namespace {

std::string in_quotes(const std::string& path) {
    return "'" + path + "'";
}

// Where a path leads: the file it names, or for a path that names nothing
// yet, the place spelt as the file system compares names, so that two
// spellings of one place compare equal before anything is made there (on
// Windows "R.json" and "r.json", "out\\a.txt" and "\\\\?\\C:\\...\\out\\A.TXT").
struct Location {
    std::optional<FileIdentity> identity;
    std::string key;

    bool operator==(const Location& other) const {
        if (identity || other.identity) return identity == other.identity;
        return key == other.key;
    }
};

Location location_of(const std::string& path) {
    if (const auto identity = identity_of(path)) return {identity, ""};
    return {std::nullopt, location_key(path)};
}

// A name in the current folder as a work file's name is compared with it:
// on Windows without regard to case (a work file's name is ASCII).
std::string as_work_file_name(std::string name) {
#if defined(_WIN32)
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return name;
}

// An output folder that exists must be one the run can write in; one that
// does not must be makeable in the nearest folder that does.
std::string output_dir_problem(const std::string& dir) {
    std::string existing = dir;
    FileStatus st{FileKind::OTHER, {}};
    LookFailure failure;
    while (!file_status(existing, true, st, failure)) {
        if (!failure.missing) return "--output-dir " + in_quotes(dir) + ": " + failure.reason;
        const std::string up = folder_of(existing);
        if (up == existing) break;
        existing = up;
    }
    if (st.kind != FileKind::FOLDER)
        return "--output-dir " + in_quotes(dir) + ": " + in_quotes(existing) + " is not a folder";
    if (std::string reason; !can_make_files_in(existing, reason))
        return "--output-dir " + in_quotes(dir) + ": cannot write in " + in_quotes(existing) +
               ": " + reason;
    return "";
}

// One output of the run: where it is written, and how the user named it.
struct Output {
    std::string path;
    std::string shown;
    bool renamed_over;  // -o and --output-dir replace by rename; the report is written
};

std::vector<Output> outputs_of(const Options& options, const std::vector<BookEntry>& books) {
    std::vector<Output> outputs;
    if (!options.report.empty() && !options.report_on_standard_output())
        outputs.push_back({options.report, options.report, false});
    if (!options.output.empty() && !options.output_on_standard_output()) {
        const OutputPath path = output_path(options, {});
        outputs.push_back({join_path(path.folder, path.below), options.output, true});
    }
    if (!options.output_dir.empty()) {
        for (const BookEntry& book : books) {
            if (book.failure) continue;
            const OutputPath path = output_path(options, book);
            outputs.push_back({join_path(path.folder, path.below),
                               join_path(options.output_dir, book.relative), true});
        }
    }
    return outputs;
}

// An output that the system would take for a device: on Windows CON, NUL
// and their kin, in any folder of its path and with any extension. The
// folder itself is one too, before any book is known.
std::string device_output(const Options& options, const std::vector<BookEntry>& books) {
    if (!options.output_dir.empty()) {
        if (const std::string why = output_name_problem(options.output_dir); !why.empty())
            return "--output-dir " + in_quotes(options.output_dir) + " " + why + ", not a folder";
    }
    for (const Output& output : outputs_of(options, books)) {
        if (!output.renamed_over) continue;
        const std::string& named = output.shown;
        if (const std::string why = output_name_problem(named); !why.empty())
            return "the output " + in_quotes(named) + " " + why + ", not a file";
    }
    return "";
}

// Two books whose conversions would be written to one place.
std::string colliding_books(const Options& options, const std::vector<BookEntry>& books) {
    if (options.output_dir.empty()) return "";
    // As the file system compares names: on Windows a.txt and A.TXT are one.
    std::map<std::string, const BookEntry*> first;
    for (const BookEntry& book : books) {
        if (book.failure) continue;
        const auto [it, fresh] = first.emplace(name_key(book.relative), &book);
        if (!fresh) {
            return in_quotes(it->second->path) + " and " + in_quotes(book.path) +
                   " would both be written to " +
                   in_quotes(join_path(options.output_dir, it->second->relative));
        }
    }
    return "";
}

std::string output_problem(const Output& output, const std::map<FileIdentity, std::string>& books,
                           const std::map<FileIdentity, std::string>& lists,
                           const std::optional<Location>& report, const Options& options) {
    FileStatus st;
    LookFailure failure;
    if (output.renamed_over && file_status(output.path, false, st, failure) &&
        st.kind != FileKind::REGULAR)
        return "the output " + in_quotes(output.shown) + " is there and is not a regular file";
    const Location where = location_of(output.path);
    if (where.identity) {
        if (const auto book = books.find(*where.identity); book != books.end())
            return "the output " + in_quotes(output.shown) + " is the book " +
                   in_quotes(book->second);
        // The list is read before anything is written, but a report written
        // over it, or a conversion renamed over it, would lose it.
        if (const auto list = lists.find(*where.identity); list != lists.end())
            return "the output " + in_quotes(output.shown) + " is the list of books " +
                   list->second;
    }
    if (output.renamed_over && report && where == *report)
        return "the report " + in_quotes(options.report) + " and the output " +
               in_quotes(output.shown) + " are the same file";
    return "";
}

std::string standard_stream_problem(const std::map<FileIdentity, std::string>& books) {
    const char* const names[] = {"standard output", "standard error"};
    for (int fd = 1; fd <= 2; ++fd) {
        const std::optional<FileIdentity> identity = regular_stream_identity(fd);
        if (!identity) continue;
        if (const auto book = books.find(*identity); book != books.end())
            return std::string(names[fd - 1]) + " is the book " +
                   (book->second == kStandardStream ? "on standard input"
                                                    : in_quotes(book->second));
    }
    return "";
}

}  // namespace

std::set<FileIdentity> existing_outputs(const Options& options) {
    std::set<FileIdentity> outputs;
    const std::string report = options.report_on_standard_output() ? "" : options.report;
    const std::string output = options.output_on_standard_output() ? "" : options.output;
    for (const std::string* path : {&output, &options.output_dir, &report}) {
        if (path->empty()) continue;
        if (const auto identity = identity_of(*path)) outputs.insert(*identity);
    }
    return outputs;
}

// The folder of an output is the one the system makes of the path given, so
// that each check and the conversion itself go to one place however the path
// was spelt (on Windows "out. " is the folder "out", and "D:x.txt" is in D's
// current folder).
OutputPath output_path(const Options& options, const BookEntry& book) {
    if (!options.output.empty()) {
        const std::string path = system_path(options.output);
        return {folder_of(path), name_of(path)};
    }
    return {system_path(options.output_dir), book.relative};
}

OutputCheck check_outputs(const Options& options, const std::vector<BookEntry>& books) {
    OutputCheck check;
    std::map<FileIdentity, std::string> book_files;
    for (const BookEntry& book : books) {
        if (book.identity) book_files.emplace(*book.identity, book.path);
        // A file on standard input is a book like the others: its conversion
        // appended to it (`bookconv -o - - <f >>f`) would never end.
        if (book.standard_input) {
            if (const auto identity = regular_stream_identity(0))
                book_files.emplace(*identity, book.path);
        }
    }
    std::map<FileIdentity, std::string> list_files;
    for (const FileList& list : options.file_lists) {
        const bool from_input = list.path == kStandardStream;
        const auto identity = from_input ? regular_stream_identity(0) : identity_of(list.path);
        if (identity)
            list_files.emplace(*identity, from_input ? "on standard input" : in_quotes(list.path));
    }
    check.problem = device_output(options, books);
    if (check.problem.empty() && !options.output_dir.empty())
        check.problem = output_dir_problem(options.output_dir);
    if (check.problem.empty()) check.problem = colliding_books(options, books);
    if (check.problem.empty()) check.problem = standard_stream_problem(book_files);
    std::optional<Location> report;
    if (!options.report.empty() && !options.report_on_standard_output())
        report = location_of(options.report);

    const auto here = identity_of(".");
    std::map<std::string, bool> folder_is_here;
    for (const Output& output : outputs_of(options, books)) {
        if (check.problem.empty())
            check.problem = output_problem(output, book_files, list_files, report, options);
        const std::string folder = folder_of(output.path);
        auto [known, fresh] = folder_is_here.emplace(folder, false);
        if (fresh) known->second = here && identity_of(folder) == here;
        if (known->second) check.reserved_names.insert(as_work_file_name(name_of(output.path)));
    }
    return check;
}

}  // namespace bookconv::cli
