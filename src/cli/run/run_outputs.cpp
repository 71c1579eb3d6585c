#include "cli/run/run_outputs.hpp"

#include <filesystem>
#include <map>
#include <optional>

namespace bookconv::cli {
namespace {
namespace fs = std::filesystem;

std::string in_quotes(const std::string& path) {
    return "'" + path + "'";
}

// Where a path leads: the file it names, or for a path that names nothing
// yet, its real folder and name, so that two spellings of one place compare
// equal before anything is made there.
struct Location {
    std::optional<FileIdentity> identity;
    std::string resolved;

    bool operator==(const Location& other) const {
        if (identity || other.identity) return identity == other.identity;
        return resolved == other.resolved;
    }
};

#if defined(_WIN32)
// Names are UTF-8 inside the program, which the narrow forms of a path do not
// take them for on Windows.
fs::path as_path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}
std::string as_name(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}
#else
fs::path as_path(const std::string& name) {
    return fs::path(name);
}
std::string as_name(const fs::path& path) {
    return path.string();
}
#endif

Location location_of(const std::string& path) {
    if (const auto identity = identity_of(path)) return {identity, ""};
    std::error_code error;
    return {std::nullopt, as_name(fs::weakly_canonical(fs::absolute(as_path(path), error), error))};
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// One output of the run.
struct Output {
    std::string path;
    bool renamed_over;  // -o and --output-dir replace by rename; the report is written
};

std::vector<Output> outputs_of(const Options& options, const std::vector<BookEntry>& books) {
    std::vector<Output> outputs;
    if (!options.report.empty() && !options.report_on_standard_output())
        outputs.push_back({options.report, false});
    if (!options.output.empty() && !options.output_on_standard_output())
        outputs.push_back({options.output, true});
    if (!options.output_dir.empty()) {
        for (const BookEntry& book : books) {
            if (book.failure) continue;
            const OutputPath path = output_path(options, book);
            outputs.push_back({path.folder + "/" + path.below, true});
        }
    }
    return outputs;
}

// Two books whose conversions would be written to one place.
std::string colliding_books(const Options& options, const std::vector<BookEntry>& books) {
    if (options.output_dir.empty()) return "";
    std::map<std::string, const BookEntry*> first;
    for (const BookEntry& book : books) {
        if (book.failure) continue;
        const auto [it, fresh] = first.emplace(book.relative, &book);
        if (!fresh) {
            return in_quotes(it->second->path) + " and " + in_quotes(book.path) +
                   " would both be written to " +
                   in_quotes(output_path(options, book).folder + "/" + book.relative);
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
        return "the output " + in_quotes(output.path) + " is there and is not a regular file";
    const Location where = location_of(output.path);
    if (where.identity) {
        if (const auto book = books.find(*where.identity); book != books.end())
            return "the output " + in_quotes(output.path) + " is the book " +
                   in_quotes(book->second);
        // The list is read before anything is written, but a report written
        // over it, or a conversion renamed over it, would lose it.
        if (const auto list = lists.find(*where.identity); list != lists.end())
            return "the output " + in_quotes(output.path) + " is the list of books " + list->second;
    }
    if (output.renamed_over && report && where == *report)
        return "the report " + in_quotes(options.report) + " and the output " +
               in_quotes(output.path) + " are the same file";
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

OutputPath output_path(const Options& options, const BookEntry& book) {
    if (!options.output.empty()) return {folder_of(options.output), name_of(options.output)};
    return {options.output_dir, book.relative};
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
    if (!options.output_dir.empty()) check.problem = output_dir_problem(options.output_dir);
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
        if (known->second) check.reserved_names.insert(name_of(output.path));
    }
    return check;
}

}  // namespace bookconv::cli
