#include "cli/listeners/missing_resources.hpp"

namespace bookconv::cli {

void BookResourceCheck::resource(std::string_view tag, std::string_view folder,
                                 std::string_view source) {
    // A tag without a source (a BGM that stops the music) names no file.
    if (source.empty()) return;
    resource_.assign(folder);
    if (!folder.empty()) resource_ += '\\';
    resource_ += source;
    if (named_.contains(resource_) || index_.has(resource_, AssetIndex::names_music(tag, source)))
        return;
    missing_.push_back({resource_, line_});
    named_.insert(missing_.back().resource);
}

std::unique_ptr<ConversionObserver> MissingResources::observe(const BookEntry&) {
    return std::make_unique<BookResourceCheck>(index_);
}

void MissingResources::book_done(const BookEntry& book, const BookResult& result,
                                 ConversionObserver* observed) {
    if (result.outcome == BookOutcome::FAILED || observed == nullptr) return;
    // A book's lines in one write: a book may name thousands of resources
    // that are not there, and a write each would cost more than the lookups.
    std::string lines, where;
    for (const BookResourceCheck::Missing& missing :
         static_cast<BookResourceCheck*>(observed)->missing()) {
        where.clear();
        where += ':';
        where += std::to_string(missing.line);
        where.append(": resource not found: ");
        err_.append_line(lines, {{"bookconv: ", Stream::Kind::NAME},
                                 {book.path, Stream::Kind::NAME},
                                 {where, Stream::Kind::NAME},
                                 {missing.resource, Stream::Kind::BOOK}});
        ++lines_;
    }
    err_.write_lines(lines);
}

}  // namespace bookconv::cli
