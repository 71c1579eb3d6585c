// The --exclude patterns of a run, read once and matched the way tar and rsync
// read them: a pattern without a `/` is an entry's own name at any depth
// (`drafts` leaves out every file or folder named drafts, `*.bak.txt` every
// such file); one with a `/` inside is the entry's path below the operand
// (`ch1/drafts`, `*/old/*`); a trailing `/` leaves out folders only
// (`drafts/`), and a leading `./` is the operand's own folder (`./drafts` is
// only the one right below it). On Windows `\` is a separator in a pattern as
// in a path, and names compare without regard to ASCII case, as the file
// system compares them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/books/glob_match.hpp"

namespace bookconv::cli {

class Excludes {
  public:
    // Adds a pattern; false, with `problem` said, when it cannot match as
    // it is written.
    bool add(std::string_view glob, std::string& problem);
    bool empty() const { return rules_.empty(); }

    // An entry of the walk: its own name, and its path below the operand.
    struct Entry {
        GlobText name;
        GlobText path;
    };
    static Entry entry(std::string_view name, std::string_view path);

    // Whether a pattern for any entry leaves `entry` out: asked before the
    // entry is looked at, so that what is left out is never touched.
    bool leave_out(const Entry& entry) const { return matches(entry, false); }
    // Whether a pattern for folders leaves out `entry`, now known to be one.
    bool leave_out_folder(const Entry& entry) const { return matches(entry, true); }

  private:
    struct Rule {
        GlobText pattern;
        bool whole_path;    // against the path below the operand, not the name
        bool folders_only;  // it ended in `/`
    };
    bool matches(const Entry& entry, bool folder_rules) const;

    std::vector<Rule> rules_;
};

}  // namespace bookconv::cli
