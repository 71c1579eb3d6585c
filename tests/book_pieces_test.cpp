// A book converted in pieces on several threads against the same book
// converted in one go: the same bytes, the same trace, the same failure at the
// same offset with the same output before it, and the same look of its
// encoding. Pieces of a few bytes put a cut at nearly every line feed, so
// that tags written over several lines, comment lines and blocks run over
// cuts, and pieces end in every state of the scanner.
#include "driver/book_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "testing/corpus.hpp"
#include "testing/generated_book.hpp"
#include "testing/piece_properties.hpp"

namespace bookconv {
namespace {

using testing::in_one_go;
using testing::in_pieces;
using testing::MemoryBook;
using testing::PieceOutcome;

// Markup over several lines at the cuts, in each form the book has; the end
// of the book by 0x1A, and failures, in the middle of pieces.
const std::vector<std::string> kBooks = {
    "",
    "\n\n\n",
    "no line feed at all <BR> in the whole book",
    "a\nb <BR>\nc\r\nd<NP>\n",
    "<ACT\nSRC=\"qim\\face_1.qim\"\nFOLDER=\"BLIVA\"\n>\ntext\n<BGM SRC=\"12.cda\">\n",
    "<!comment\nover\n<lines>\n<# pass\nthrough\n#\n#>\n<<hidden\n>\n>\nblock>>\nafter\n",
    "<#\n\n\n\n\n\n\n\n\n\n\n\n#> and <<\n\n\n\n\n\n\n\n>> and text\n",
    "text\n<B\n>\n\x1a<BR>\nnever read\n",
    "line\nline\n<W TIME=\"1\n\x1a"
    "2\">\nafter the end\n",
    "ok\nok\nok\n<T A=\"1\" B=\"2\" C=\"3\" D=\"4\" E=\"5\" F=\"6\" G=\"7\" H=\"8\" I=\"9\" "
    "J=\"10\"\nK=\"11\">\nok\n",
    "ok\nok\n<T A=\nvalue\">\n",
    "ok\n<SOUND SRC=\"dat\\se1.wav\">\n<ACT SRC=\"qim\\a.qim\">\r\n<#\n<BGM "
    "SRC=\"3.cda\">\n#>\nend",
    "\xef\xbb\xbf<BR>\n\xe3\x81\x82\n\xe3\x81\x84\n",
    "\xe3\x81\x82\n\xe3\x81\x84\n\xe3\x81\n",
    "\x82\xa0\n\x82\xa2<BR>\n\x82\xa4\n",
    // UTF-8 up to the end byte, Shift_JIS after it, farther than a piece's
    // reader looks ahead.
    "\xe3\x81\x82\n\x1a" + std::string(100000, '\n') + "\x82\xa0\n",
};

// A cut at every line feed for the books above, at most one every few lines
// for the larger generated and fuzzing books.
const PieceSettings kSettingsOfSmallBooks[] = {{1, 1}, {3, 1}, {2, 7}};
const PieceSettings kSettings[] = {{2, 16}, {4, 64}, {3, 1000}};

TEST(BookPieces, MakeWhatTheBookMakesInOneGo) {
    std::vector<std::string> books = kBooks;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) books.push_back(testing::generated_book(seed));
    // Each file of the corpus and of the fuzzer's regressions is a book, and
    // also an input of the fuzz target of the pieces: the book and the cuts
    // it reads there are tried too, so that what broke it once is replayed.
    std::vector<testing::PiecesInput> inputs;
    for (const auto& path : testing::corpus_books(BOOKCONV_CORPUS_DIRS)) {
        std::ifstream file(path, std::ios::binary);
        books.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        inputs.push_back(testing::pieces_input(books.back()));
    }
    ASSERT_GT(books.size(), kBooks.size() + 60) << "no corpus found in " << BOOKCONV_CORPUS_DIRS;
    // Books converted once, whose pieces are mostly their own conversion, and
    // are handed over as the book's bytes (`echo`).
    const std::size_t first_converted = books.size();
    for (std::size_t i = 0; i < first_converted; ++i) {
        const PieceOutcome once = in_one_go(books[i]);
        if (!once.failure) books.push_back(once.book);
    }
    for (std::size_t i = 0; i < books.size(); ++i) {
        const std::string& book = books[i];
        const PieceOutcome whole = in_one_go(book);
        std::vector<PieceSettings> settings_list(std::begin(kSettings), std::end(kSettings));
        if (i < kBooks.size())
            settings_list.insert(settings_list.end(), std::begin(kSettingsOfSmallBooks),
                                 std::end(kSettingsOfSmallBooks));
        for (const PieceSettings& settings : settings_list) {
            for (const bool echo : {false, true}) {
                EXPECT_EQ(testing::pieces_difference(in_pieces(book, settings, echo), whole), "")
                    << "book " << i << (i >= first_converted ? " (converted once)" : "")
                    << " in pieces of " << settings.piece_bytes << " on " << settings.threads
                    << " threads" << (echo ? ", echoed" : "");
            }
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(testing::pieces_difference(inputs[i].book, inputs[i].settings, inputs[i].echo),
                  "")
            << "the fuzz input of corpus book " << i << " in pieces of "
            << inputs[i].settings.piece_bytes << " on " << inputs[i].settings.threads << " threads";
    }
}

// A source that fails from some offset on, as a disk does; and one that
// counts what was asked of it.
class FailingBook : public MemoryBook {
  public:
    FailingBook(std::string_view bytes, std::uint64_t fails_from)
        : MemoryBook(bytes), fails_from_(fails_from) {}
    std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset) override {
        if (offset + capacity > fails_from_)
            throw ConversionError(Failure::CannotOpenBook, "Input/output error");
        return MemoryBook::read_at(buffer, capacity, offset);
    }

  private:
    std::uint64_t fails_from_;
};

// A sink that takes so many bytes and then fails, as a full disk does.
class FullDisk : public ByteSink {
  public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    void write(const char* data, std::size_t size) override {
        if (size > room_) throw ConversionError(Failure::CannotWrite, "No space left on device");
        room_ -= size;
        bytes.append(data, size);
    }
    std::string bytes;

  private:
    std::size_t room_;
};

TEST(BookPieces, AFailedReadOrWriteEndsTheConversionWithWhatCameBefore) {
    std::string book;
    while (book.size() < 400000) book += kBooks[3] + kBooks[4] + kBooks[5];
    const PieceOutcome whole = in_one_go(book);
    ASSERT_FALSE(whole.failure);
    const PieceSettings settings{3, 4096};
    for (const std::uint64_t fails_from :
         {std::uint64_t{0}, std::uint64_t{5000}, std::uint64_t{300000}}) {
        FailingBook source(book, fails_from);
        const PieceOutcome pieces = in_pieces(source, book.size(), settings);
        EXPECT_EQ(pieces.failure, Failure::CannotOpenBook) << fails_from;
        EXPECT_EQ(pieces.reason, "Input/output error");
        EXPECT_EQ(whole.book.compare(0, pieces.book.size(), pieces.book), 0)
            << "not a beginning of the conversion, failing from " << fails_from;
        EXPECT_LT(pieces.book.size(), whole.book.size());
    }
    for (const std::size_t room : {std::size_t{0}, std::size_t{100000}}) {
        MemoryBook source(book);
        FullDisk disk(room);
        const PieceOutcome pieces = in_pieces(source, book.size(), settings, &disk);
        EXPECT_EQ(pieces.failure, Failure::CannotWrite) << room;
        EXPECT_EQ(pieces.reason, "No space left on device");
        EXPECT_EQ(whole.book.compare(0, disk.bytes.size(), disk.bytes), 0);
    }
}

// A book read at any offset that notes how far ahead of what the writer has
// made any thread has read: what the pieces hold in memory meanwhile.
class ReadAhead : public MemoryBook {
  public:
    explicit ReadAhead(std::string_view bytes) : MemoryBook(bytes) {}
    std::size_t read_at(char* buffer, std::size_t capacity, std::uint64_t offset) override {
        const std::size_t got = MemoryBook::read_at(buffer, capacity, offset);
        const std::uint64_t ahead = offset + got - std::min<std::uint64_t>(offset + got, written);
        for (std::uint64_t seen = most_ahead.load(); ahead > seen;)
            if (most_ahead.compare_exchange_weak(seen, ahead)) break;
        return got;
    }
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> most_ahead{0};
};

class CountingSink : public ByteSink {
  public:
    explicit CountingSink(std::atomic<std::uint64_t>& count) : count_(count) {}
    void write(const char* data, std::size_t size) override {
        bytes.append(data, size);
        count_ += size;
    }
    std::string bytes;

  private:
    std::atomic<std::uint64_t>& count_;
};

// Whatever the length of its lines, a book is read only so far ahead of the
// conversion written: a piece whose line runs on far past its stretch is left
// to the writer, which streams it, instead of its whole conversion being held
// in the piece's slot. So too where the book has grown since it was cut, and
// the last piece reads on to its new end.
TEST(BookPieces, ALongLineIsNotHeldInMemory) {
    std::string line;
    while (line.size() < (4u << 20)) line += "\x96{\x95\xb6<BR>text ";  // no line feed
    const std::string grown = "a\n" + line + "\nb\n";
    const struct {
        std::string book;
        std::uint64_t size;  // when it was opened
    } cases[] = {
        {line, line.size()}, {grown, grown.size()}, {"<#\n" + line + "\n#>\n", line.size() + 6},
        {grown, 100},        {grown, 10000},
    };
    for (const auto& [book, size] : cases) {
        SCOPED_TRACE("a book of " + std::to_string(book.size()) + " bytes, cut at " +
                     std::to_string(size));
        ReadAhead source(book);
        CountingSink sink(source.written);
        const PieceOutcome pieces = in_pieces(source, size, PieceSettings{3, 4096}, &sink);
        const PieceOutcome whole = in_one_go(book);
        EXPECT_EQ(sink.bytes, whole.book);
        EXPECT_LT(source.most_ahead.load(), 1u << 20) << "read ahead of the writer";
    }
}

// The threads and pieces for a book: never more threads than allowed, nor
// than a book's pieces keep busy (a thread for every four), at least one; and
// whatever the threads, the slots of their pieces' conversions (one more than
// the threads) take no more room than five of the largest pieces, so that
// memory stays bounded as processors are added.
TEST(BookPieces, ThreadsAndPiecesFitTheBookAndTheMemory) {
    constexpr std::size_t kLargest = PieceSettings{}.piece_bytes;
    for (const std::uint64_t size :
         {std::uint64_t{4} << 20, std::uint64_t{6} << 20, std::uint64_t{16} << 20,
          std::uint64_t{256} << 20, std::uint64_t{8} << 30}) {
        for (unsigned allowed = 1; allowed <= 64; ++allowed) {
            const PieceSettings settings = pieces_for(size, allowed);
            const std::string what =
                std::to_string(size) + " bytes, " + std::to_string(allowed) + " threads";
            EXPECT_GE(settings.threads, 1u) << what;
            EXPECT_LE(settings.threads, allowed) << what;
            EXPECT_LE(settings.threads, std::max<std::uint64_t>(1, size / kLargest / 4)) << what;
            EXPECT_LE(settings.piece_bytes, kLargest) << what;
            EXPECT_GE(settings.piece_bytes, 64u * 1024) << what;
            EXPECT_LE((settings.threads + 1) * settings.piece_bytes, 5 * kLargest) << what;
        }
    }
    // A large book on many processors takes more than the four of old.
    EXPECT_GT(pieces_for(std::uint64_t{256} << 20, 6).threads, 4u);
}

}  // namespace
}  // namespace bookconv
