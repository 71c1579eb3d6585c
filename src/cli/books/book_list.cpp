#include "cli/books/book_list.hpp"

#include <algorithm>
#include <string_view>

#include "cli/system/system_inputs.hpp"
#include "cli/system/system_paths.hpp"
#include "common/byte_string.hpp"

namespace bookconv::cli {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool has_book_extension(std::string_view name) {
    return name.size() >= 4 && equals_folded_upper(name.substr(name.size() - 4), ".TXT");
}

BookEntry failed_entry(std::string path, std::string reason) {
    return {std::move(path), Failure::CannotOpenBook, std::move(reason), "", std::nullopt};
}

// One folder of a walk: every book below it, by descriptor.
class Walk {
  public:
    Walk(const std::set<FileIdentity>& outputs, const Excludes& excludes,
         std::vector<BookEntry>& found)
        : outputs_(outputs), excludes_(excludes), found_(found) {}

    // `folder` is open on `path`, which is `relative` below the operand.
    void folder(WalkFolder folder, const std::string& path, const std::string& relative) {
        std::vector<std::string> names;
        std::string reason;
        const WalkFolder::Listed listed = folder.list(names, has_book_extension, reason);
        if (listed != WalkFolder::Listed::ALL) found_.push_back(failed_entry(path, reason));
        if (listed == WalkFolder::Listed::NONE) return;
        for (const std::string& name : names)
            entry(folder, name, join_path(path, name), join(relative, name));
    }

  private:
    static std::string join(const std::string& relative, const std::string& name) {
        return relative.empty() ? name : join_path(relative, name);
    }

    void entry(const WalkFolder& at, const std::string& name, const std::string& path,
               const std::string& relative) {
        // Left out by the user: never looked at, nor entered.
        std::optional<Excludes::Entry> seen;
        if (!excludes_.empty()) {
            seen = Excludes::entry(name, relative);
            if (excludes_.leave_out(*seen)) return;
        }
        FileStatus st;
        std::string reason;
        if (!at.status(name, st, reason)) {
            found_.push_back(failed_entry(path, reason));
            return;
        }
        if (outputs_.contains(st.identity)) return;  // an output of this run
        if (st.kind == FileKind::FOLDER) {
            if (seen && excludes_.leave_out_folder(*seen)) return;
            WalkFolder sub;
            if (!sub.open_in(at, name, reason)) {
                found_.push_back(failed_entry(path, reason));
                return;
            }
            folder(std::move(sub), path, relative);
        } else if (st.kind == FileKind::REGULAR && has_book_extension(name)) {
            found_.push_back({path, std::nullopt, "", relative, st.identity, st.size});
        }
    }

    const std::set<FileIdentity>& outputs_;
    const Excludes& excludes_;
    std::vector<BookEntry>& found_;
};

void add_operand(const std::string& operand, bool recursive, const std::set<FileIdentity>& outputs,
                 const Excludes& excludes, std::vector<BookEntry>& books) {
    if (operand == "-") {
        books.push_back({operand, std::nullopt, "", operand, std::nullopt, 0, true});
        return;
    }
    FileStatus st;
    LookFailure failure;
    if (!file_status(operand, true, st, failure)) {
        books.push_back(failed_entry(operand, failure.reason));
        return;
    }
    if (recursive && st.kind == FileKind::FOLDER) {
        WalkFolder folder;
        std::string reason;
        if (!folder.open(operand, reason)) {
            books.push_back(failed_entry(operand, reason));
            return;
        }
        std::vector<BookEntry> found;
        // Joined with the system's separator, which is not doubled after one
        // the operand ends in ("books/", "C:\").
        Walk(outputs, excludes, found).folder(std::move(folder), operand, "");
        std::sort(found.begin(), found.end(),  // bytes of the paths, unsigned
                  [](const BookEntry& a, const BookEntry& b) { return a.path < b.path; });
        books.insert(books.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
        return;
    }
    // A folder is no book; the reason says what converts the books in it.
    if (st.kind == FileKind::FOLDER) {
        books.push_back(failed_entry(operand, "a folder; -r converts the books in it"));
        return;
    }
    books.push_back({operand, std::nullopt, "", name_of(operand), st.identity, st.size});
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
    FileStatus st;
    LookFailure failure;
    if (!file_status(path, true, st, failure)) return std::nullopt;
    return st.identity;
}

std::vector<BookEntry> list_books(const std::vector<std::string>& operands, bool recursive,
                                  const std::set<FileIdentity>& outputs, const Excludes& excludes) {
    std::vector<BookEntry> books;
    for (const std::string& operand : operands)
        add_operand(operand, recursive, outputs, excludes, books);
    return books;
}

bool read_file_list(const std::string& path, bool null_separated, std::vector<std::string>& names,
                    std::string& problem) {
    const std::string shown = path == "-" ? "standard input" : "'" + path + "'";
    std::string bytes;
    std::string reason;
    if (!read_whole_file(path, bytes, reason)) {
        // No reason: a signal came while the list was waited for.
        problem = reason.empty() ? "" : "the list of books " + shown + " cannot be read: " + reason;
        return false;
    }
    if (!list_text_as_names(bytes, reason)) {
        problem = "the list of books " + shown + " cannot be read: " + reason;
        return false;
    }
    // Editors on Windows begin a UTF-8 file with a byte-order mark.
    std::string_view rest = bytes;
    if (rest.starts_with(kUtf8ByteOrderMark)) rest.remove_prefix(kUtf8ByteOrderMark.size());
    const char separator = null_separated ? '\0' : '\n';
    for (std::size_t item = 1; !rest.empty(); ++item) {
        const std::size_t end = std::min(rest.find(separator), rest.size());
        std::string_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (null_separated && name.empty()) {
            // As du and wc do: a list with an empty name is broken, and which
            // books it meant cannot be known.
            problem = "the list of books " + shown + ": item " + std::to_string(item) +
                      " is an empty name";
            return false;
        }
        // A line ends at its line feed or at the CR LF that Windows editors
        // and `dir /b` write; a name that truly ends in a CR is given through
        // a NUL-separated list.
        if (!null_separated && name.ends_with('\r')) name.remove_suffix(1);
        if (name.empty()) continue;
        // Only the command line's `-` is standard input.
        names.emplace_back(name == "-" ? std::string_view("./-") : name);
    }
    return true;
}

}  // namespace bookconv::cli
