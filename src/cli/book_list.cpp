/*
 * Turns the operands into an ordered list of book entries and reads further names from a list
 * file. With recursion on, a folder operand goes to a walk that looks at its names through the
 * open folder's descriptor and enters subfolders the same way. A failed lookup or open becomes an
 * entry with the error text, so the rest of the list is still made. Device and inode numbers let
 * the walk pass over the run's own outputs, whatever path leads to them.
 */
#include "cli/book_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/byte_string.hpp"
#include "driver/posix_file.hpp"

namespace bookconv::cli {
namespace {

bool has_book_extension(std::string_view name) {
    // The length test must come first: on a shorter name the unsigned subtraction would wrap and
    // substr would throw.
    return name.size() >= 4 && equals_folded_upper(name.substr(name.size() - 4), ".TXT");
}

FileIdentity identity(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

BookEntry failed_entry(std::string path, int error) {
    return {std::move(path), Failure::CannotOpenBook, std::strerror(error), "", std::nullopt};
}

// One folder of a walk: every book below it, by descriptor.
class Walk {
  public:
    Walk(const std::set<FileIdentity>& outputs, const std::vector<std::string>& excludes,
         std::vector<BookEntry>& found)
        : outputs_(outputs), excludes_(excludes), found_(found) {}

    // `folder` is open on `path`, which is `relative` below the operand.
    void folder(UniqueFd folder, const std::string& path, const std::string& relative) {
        DIR* const listing = ::fdopendir(folder.get());
        if (listing == nullptr) {
            found_.push_back(failed_entry(path, errno));
            return;
        }
        folder.release();  // the listing owns it now
        std::vector<std::string> names;
        errno = 0;
        // readdir returns null both at the end and on failure, so errno is cleared before each
        // call, also after a `continue`, to tell the two apart.
        for (const dirent* entry; (entry = ::readdir(listing)) != nullptr; errno = 0) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // A name that says it is neither a folder nor a book needs no look.
            if (entry->d_type == DT_LNK) continue;
            // Some file systems report no type; such a name is kept, and entry() settles it with
            // fstatat.
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && !has_book_extension(name))
                continue;
            names.emplace_back(name);
        }
        // Names read before the failure are still walked, so one folder can yield both books and a
        // failed entry.
        if (errno != 0) found_.push_back(failed_entry(path, errno));
        // Borrowed from the listing, so closedir has to wait until the loop and its recursion are
        // through.
        const int fd = ::dirfd(listing);
        for (const std::string& name : names)
            entry(fd, name, path + "/" + name, join(relative, name));
        ::closedir(listing);
    }

  private:
    static std::string join(const std::string& relative, const std::string& name) {
        return relative.empty() ? name : relative + "/" + name;
    }

    // With no flags a `*` also matches `/`: `*.bak.txt` leaves out `ch1/a.bak.txt`, while `drafts`
    // matches only the entry directly below the operand.
    bool excluded(const std::string& relative) const {
        return std::any_of(excludes_.begin(), excludes_.end(), [&](const std::string& glob) {
            return ::fnmatch(glob.c_str(), relative.c_str(), 0) == 0;
        });
    }

    void entry(int at, const std::string& name, const std::string& path,
               const std::string& relative) {
        // Left out by the user: never looked at, nor entered.
        if (excluded(relative)) return;
        struct stat st;
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            found_.push_back(failed_entry(path, errno));
            return;
        }
        if (outputs_.contains(identity(st))) return;  // an output of this run
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link since the lookup
            // above.
            UniqueFd sub(
                ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) {
                found_.push_back(failed_entry(path, errno));
                return;
            }
            folder(std::move(sub), path, relative);
        } else if (S_ISREG(st.st_mode) && has_book_extension(name)) {
            found_.push_back({path, std::nullopt, "", relative, identity(st)});
        }
    }

    const std::set<FileIdentity>& outputs_;
    const std::vector<std::string>& excludes_;
    std::vector<BookEntry>& found_;
};

// An operand named outright is not tested for its ending, the excludes or the outputs; those
// checks belong to the walk.
void add_operand(const std::string& operand, bool recursive, const std::set<FileIdentity>& outputs,
                 const std::vector<std::string>& excludes, std::vector<BookEntry>& books) {
    if (operand == "-") {
        books.push_back({operand, std::nullopt, "", operand, std::nullopt, true});
        return;
    }
    struct stat st;
    if (::stat(operand.c_str(), &st) != 0) {
        books.push_back(failed_entry(operand, errno));
        return;
    }
    if (recursive && S_ISDIR(st.st_mode)) {
        UniqueFd folder(::open(operand.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            books.push_back(failed_entry(operand, errno));
            return;
        }
        // Kept apart from `books` so that sorting rearranges this folder's entries, failed ones
        // included, and leaves the order of the operands alone.
        std::vector<BookEntry> found;
        // `books/` becomes `books`, which gives `books/a.txt` and not `books//a.txt`; a lone `/`
        // becomes empty and is put back in the call below.
        const std::string path =
            operand.ends_with('/') ? operand.substr(0, operand.size() - 1) : operand;
        Walk(outputs, excludes, found).folder(std::move(folder), path.empty() ? "/" : path, "");
        std::sort(found.begin(), found.end(),  // bytes of the paths, unsigned
                  [](const BookEntry& a, const BookEntry& b) { return a.path < b.path; });
        books.insert(books.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
        return;
    }
    const std::size_t slash = operand.find_last_of('/');
    std::string name = slash == std::string::npos ? operand : operand.substr(slash + 1);
    books.push_back({operand, std::nullopt, "", std::move(name), identity(st)});
}

}  // namespace

// Links are followed, so an output named through a link yields its target's identity, the one a
// walk meets.
std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity(st);
}

std::vector<BookEntry> list_books(const std::vector<std::string>& operands, bool recursive,
                                  const std::set<FileIdentity>& outputs,
                                  const std::vector<std::string>& excludes) {
    std::vector<BookEntry> books;
    for (const std::string& operand : operands)
        add_operand(operand, recursive, outputs, excludes, books);
    return books;
}

// Names are appended as they are read, so `names` may already hold part of the list when this
// returns false.
bool read_file_list(const std::string& path, bool null_separated, std::vector<std::string>& names,
                    std::string& problem) {
    const bool from_input = path == "-";
    UniqueFd opened;
    if (!from_input) opened = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int fd = from_input ? STDIN_FILENO : opened.get();
    const std::string shown = from_input ? "standard input" : "'" + path + "'";
    const char separator = null_separated ? '\0' : '\n';
    const auto add = [&](std::string name) {
        if (name.empty()) return;
        // Only the command line's `-` is standard input.
        names.push_back(name == "-" ? "./-" : std::move(name));
    };
    // Outlives each read, because a name may be split between two buffers.
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = "the list of books " + shown + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            if (c == separator) {
                add(std::move(pending));
                pending.clear();
            } else {
                pending += c;
            }
        }
    }
    // The last name may have no separator after it; if it had one, `pending` is empty here and
    // add() drops it.
    add(std::move(pending));
    return true;
}

}  // namespace bookconv::cli
