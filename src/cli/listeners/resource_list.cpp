/*
 * Collects the resources of each book in an observer of its own while the book is converted, then
 * merges them into one set for the whole run. Nothing is written until run_done, since the order
 * and the duplicates are settled only when the last book is in.
 */
#include "cli/listeners/resource_list.hpp"

namespace bookconv::cli {
namespace {

// The distinct resources of one book.
class BookResources : public ConversionObserver {
  public:
    void resource(std::string_view, std::string_view folder, std::string_view source) override {
        // Folder "img" and source "a.png" give "img\a.png"; an empty folder gives "a.png" with no
        // leading backslash.
        std::string path(folder);
        if (!path.empty()) path += '\\';
        path += source;
        paths.insert(std::move(path));
    }
    void at_line(std::size_t) override {}
    void changed(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void dropped_tag(std::string_view) override {}
    void dropped_hidden_block(std::size_t) override {}
    void left_open(OpenMarkup, std::string_view) override {}

    std::set<std::string> paths;
};

}  // namespace

std::unique_ptr<ConversionObserver> ResourceList::observe(const BookEntry&) {
    return std::make_unique<BookResources>();
}

void ResourceList::book_done(const BookEntry&, const BookResult& result,
                             ConversionObserver* observed) {
    if (result.outcome == BookOutcome::FAILED || observed == nullptr) return;
    // The cast relies on `observed` being what observe() made. merge moves the set's nodes without
    // copying strings; paths already known stay behind in the book's set.
    paths_.merge(static_cast<BookResources*>(observed)->paths);
}

bool ResourceList::run_done(const Tally&) {
    // A list for tools (sort, comm, xargs): one a line, ended by LF.
    for (const std::string& path : paths_) out_.write_line({{path, Stream::Kind::BOOK}}, "\n");
    return true;
}

}  // namespace bookconv::cli
