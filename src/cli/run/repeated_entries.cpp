#include "cli/run/repeated_entries.hpp"

#include "cli/system/system_paths.hpp"
#include "driver/system/temporary_file.hpp"

namespace bookconv::cli {
namespace {

// The folder entry `path` names: its folder's real path and its name, its own
// spelling where the folder cannot be resolved.
std::string entry_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return resolved_path(folder).value_or(folder) + "/" + name;
}

// A conversion written to a temporary file at offsets, so that its position
// stays at its start, where it is read from as a book.
class TemporaryText : public ByteSink {
  public:
    explicit TemporaryText(const FileHandle& file) : file_(file) {}
    void write(const char* data, std::size_t size) override {
        for (std::size_t done = 0; done < size && whole_;) {
            const long long put = write_at(file_, data + done, size - done, at_);
            if (put < 0 && interrupted_call()) continue;
            whole_ = put > 0;
            done += put > 0 ? static_cast<std::size_t>(put) : 0;
            at_ += put > 0 ? put : 0;
        }
    }
    bool whole() const { return whole_; }

  private:
    const FileHandle& file_;
    std::int64_t at_ = 0;
    bool whole_ = true;
};

}  // namespace

RepeatedEntries::RepeatedEntries(const std::vector<BookEntry>& books,
                                 const std::vector<std::size_t>& same_file, bool follow_symlinks) {
    for (const std::size_t index : same_file) {
        const std::string& path = books[index].path;
        Names names{entry_of(path), resolved_path(path).value_or(path), ""};
        names.written = follow_symlinks ? names.resolved : names.entry;
        names_.push_back(std::move(names));
    }
    read_later_.assign(names_.size(), false);
    for (std::size_t earlier = 0; earlier < names_.size(); ++earlier) {
        for (std::size_t later = earlier + 1; later < names_.size(); ++later) {
            if (names_[later].entry == names_[earlier].written ||
                names_[later].resolved == names_[earlier].written)
                read_later_[earlier] = true;
        }
    }
}

const FileHandle* RepeatedEntries::converted_text_read(std::size_t place) const {
    const Names& names = names_[place];
    // A link that the run replaced is a file of its own from then on.
    auto found = converted_.find(names.entry);
    if (found == converted_.end()) found = converted_.find(names.resolved);
    if (found == converted_.end()) return nullptr;
    // Read as a stream from its start, by each book that reads it.
    if (!rewind_file(found->second)) return nullptr;
    return &found->second;
}

void RepeatedEntries::keep_conversion(std::size_t place, BookRequest request) {
    FileHandle text = make_temporary_file("preview");
    if (!text.valid()) return;  // the later books are previewed as they are
    TemporaryText sink(text);
    request.destination = Destination::to_sink(sink);
    request.trace = nullptr;
    request.observer = nullptr;
    if (convert_book(request).outcome != BookOutcome::CONVERTED || !sink.whole()) return;
    converted_[names_[place].written] = std::move(text);
}

}  // namespace bookconv::cli
