// One book converted through the files of the system, on every platform the
// driver is built for: the book replaced whole or left alone, the work file
// made in the current folder under the first free name and kept only after
// a failure, outputs of their own, and nothing made for a book that cannot
// be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/text_stream.hpp"
#include "driver/convert_book.hpp"
#include "driver/system/system_file.hpp"
#include "testing/sjis.hpp"

namespace bookconv {
namespace {

namespace fs = std::filesystem;
using testing::sj;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A path of the program's UTF-8 names (on Windows a plain string would be
// read in the ANSI code page).
fs::path path_of(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Every name below `folder` in UTF-8, sorted, folders ending in '/'.
std::vector<std::string> names_below(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::u8string name = fs::relative(entry.path(), folder).generic_u8string();
        names.push_back(std::string(name.begin(), name.end()) + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kBook = "a\nb <BR>\n";
const std::string kConverted = "a\r\nb <BR>\r\n";

// Each test in a folder of its own, which is the current folder meanwhile.
class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        here_ = fs::temp_directory_path() / ("bookconv-driver-" + std::to_string(random()));
        fs::create_directory(here_);
        before_ = fs::current_path();
        fs::current_path(here_);
    }
    void TearDown() override {
        fs::current_path(before_);
        fs::remove_all(here_);
    }
    static BookResult convert(const std::string& path,
                              Destination destination = Destination::in_place(),
                              ConversionObserver* observer = nullptr) {
        BookRequest request;
        request.path = path;
        request.destination = std::move(destination);
        request.observer = observer;
        return convert_book(request);
    }

  private:
    fs::path here_, before_;
};

TEST_F(Driver, TheBookIsReplacedByItsConversionAndNothingElseStays) {
    fs::create_directory(path_of("棚"));
    for (const std::string book : {"book.txt", "棚/book.txt", "雨の森.txt"}) {
        write_file(path_of(book), kBook);
        const BookResult result = convert(book);
        EXPECT_EQ(result.outcome, BookOutcome::CONVERTED) << book << ": " << result.reason;
        EXPECT_EQ(read_file(path_of(book)), kConverted) << book;
    }
    EXPECT_EQ(names_below("."),
              (std::vector<std::string>{"book.txt", "棚/", "棚/book.txt", "雨の森.txt"}));
}

TEST_F(Driver, ABookThatIsItsOwnConversionIsNotTouched) {
    write_file("book.txt", kConverted);
    const auto written = fs::last_write_time("book.txt");
    EXPECT_EQ(convert("book.txt").outcome, BookOutcome::UNCHANGED);
    EXPECT_EQ(convert("book.txt", Destination::nowhere()).outcome, BookOutcome::UNCHANGED);
    EXPECT_EQ(read_file("book.txt"), kConverted);
    EXPECT_EQ(fs::last_write_time("book.txt"), written);
    EXPECT_EQ(names_below("."), std::vector<std::string>{"book.txt"});
}

// A converted book of several of the reader's buffers is compared with its
// conversion where the reader still holds the book: left alone when it is its
// conversion, and converted, whole and right, when one line end anywhere (at
// a buffer's edge, in the buffer before, at the very end) is a lone LF, or a
// byte follows the end of the text. The lines are numbered, so that no
// stretch of the book looks like another.
TEST_F(Driver, ALargeBookIsComparedWithItsConversionWhereverItDiffers) {
    std::string converted;
    for (int line = 0; converted.size() < 3 * kStreamBufferBytes + 1000; ++line)
        converted += "line " + std::to_string(line) + " <BR>\r\n";
    write_file("book.txt", converted);
    EXPECT_EQ(convert("book.txt").outcome, BookOutcome::UNCHANGED);
    EXPECT_EQ(convert("book.txt", Destination::nowhere()).outcome, BookOutcome::UNCHANGED);
    EXPECT_EQ(read_file("book.txt"), converted);
    std::vector<std::size_t> line_ends;
    for (const std::size_t near :
         {std::size_t{0}, kStreamBufferBytes - 20, kStreamBufferBytes, kStreamBufferBytes + 20,
          2 * kStreamBufferBytes + 5, converted.size() - 2}) {
        line_ends.push_back(converted.find("\r\n", near));
    }
    for (const std::size_t at : line_ends) {
        // The book has a lone LF there, which its conversion makes CR LF.
        const std::string book = converted.substr(0, at) + converted.substr(at + 1);
        write_file("book.txt", book);
        EXPECT_EQ(convert("book.txt", Destination::nowhere()).outcome, BookOutcome::WOULD_CHANGE)
            << at;
        EXPECT_EQ(convert("book.txt").outcome, BookOutcome::CONVERTED) << at;
        EXPECT_EQ(read_file("book.txt"), converted) << at;
    }
    write_file("book.txt", converted + "\x1a" + "after");
    EXPECT_EQ(convert("book.txt").outcome, BookOutcome::CONVERTED);
    EXPECT_EQ(read_file("book.txt"), converted);
}

TEST_F(Driver, AMalformedBookStaysAndTheOutputSoFarIsKeptUnderTheFirstFreeName) {
    const std::string book = sj("前<BR>\n後<T A=1>残り");
    write_file("book.txt", book);
    write_file("test0.txt", "one");
    fs::create_directory("test1.txt");
    const BookResult result = convert("book.txt");
    EXPECT_EQ(result.outcome, BookOutcome::FAILED);
    EXPECT_EQ(result.failure, Failure::MalformedBook);
    EXPECT_EQ(result.line, 2u);
    EXPECT_EQ(result.work_file, "test2.txt");
    EXPECT_EQ(read_file("test2.txt"), sj("前<BR>\r\n後"));
    EXPECT_EQ(read_file("book.txt"), book);
    EXPECT_EQ(read_file("test0.txt"), "one");
    EXPECT_TRUE(fs::is_directory("test1.txt"));
}

// What became of a book, with its trace, converted on so many threads.
struct Converted {
    BookResult result;
    std::string trace;
    std::string book;
};
Converted convert_on(const std::string& path, unsigned threads) {
    StringSink trace;
    BookRequest request;
    request.path = path;
    request.trace = &trace;
    request.threads = threads;
    Converted converted{convert_book(request), std::move(trace.bytes), read_file(path)};
    return converted;
}

// Large books are converted in pieces on several threads; markup written
// over several lines falls on the cuts between pieces.
TEST_F(Driver, ALargeBookConvertedInPiecesIsTheBookConvertedInOneGo) {
    std::string book;
    while (book.size() < kPiecesFromBytes + (1 << 20)) {
        book +=
            sj("雨<BR>\n<ACT\nSRC=\"qim\\face_1.qim\"\nFOLDER=\"BLIVA\">\n<!メモ\n<#\n残す\n#>\n");
        book += "<BGM SRC=\"" + std::to_string(book.size() % 40) + ".cda\">\n<<\n\n>>\r\n";
    }
    for (const std::string tail : {"", "\n<T A=1>", "\n<#\x1a never read"}) {
        write_file("one.txt", book + tail);
        write_file("pieces.txt", book + tail);
        const Converted one = convert_on("one.txt", 1);
        const Converted pieces = convert_on("pieces.txt", 5);
        const bool fails = tail == std::string("\n<T A=1>");
        EXPECT_EQ(one.result.outcome, fails ? BookOutcome::FAILED : BookOutcome::CONVERTED);
        EXPECT_EQ(pieces.result.outcome, one.result.outcome);
        EXPECT_EQ(pieces.result.line, one.result.line);
        EXPECT_EQ(pieces.result.reason, one.result.reason);
        // Compared whole: the differences of megabytes are no use to read.
        EXPECT_TRUE(pieces.trace == one.trace) << "the traces differ";
        EXPECT_TRUE(pieces.book == one.book) << "the conversions differ";
        if (fails) {
            EXPECT_TRUE(read_file(one.result.work_file) == read_file(pieces.result.work_file))
                << "the conversions so far differ";
            fs::remove(one.result.work_file);
            fs::remove(pieces.result.work_file);
        }
    }
}

// What a book looks like is told by its text up to a byte 0x1A: read in one
// go or in pieces, with buffers of any size, what follows is not looked at.
TEST_F(Driver, ALargeBookInUtf8LooksSoUpToItsEndByte) {
    std::string text;
    while (text.size() < (300 << 10)) text += "雨が降っていた。\n";  // UTF-8
    std::string after;
    while (after.size() < kPiecesFromBytes) after += "雨\n";
    after.insert(100 << 10, sj("雨"));  // in the one-go reader's buffer, past a piece's
    write_file("one.txt", text + "\x1a" + after);
    write_file("pieces.txt", text + "\x1a" + after);
    const Converted one = convert_on("one.txt", 1);
    const Converted pieces = convert_on("pieces.txt", 5);
    EXPECT_EQ(one.result.outcome, BookOutcome::CONVERTED);
    EXPECT_EQ(pieces.result.outcome, BookOutcome::CONVERTED);
    EXPECT_EQ(one.result.encoding, EncodingLook::UTF8_TEXT);
    EXPECT_EQ(pieces.result.encoding, EncodingLook::UTF8_TEXT);
}

#if !defined(_WIN32)
// The work file of a large book is given room for the book's size at once;
// what the conversion did not take is given back, kept work files included.
TEST_F(Driver, RoomReservedForALargeConversionIsGivenBack) {
    std::string hidden = "<<";
    hidden.append(kPiecesFromBytes, 'x');
    hidden += ">>";
    for (const std::string tail : {"", "<T A=1>"}) {
        write_file("book.txt", "kept\n" + hidden + tail);
        const Converted converted = convert_on("book.txt", 1);
        const std::string output = tail.empty() ? "book.txt" : converted.result.work_file;
        struct stat st;
        ASSERT_EQ(::stat(output.c_str(), &st), 0) << output;
        EXPECT_EQ(st.st_size, 6);
        EXPECT_LE(st.st_blocks * 512, 64 * 1024) << output << " holds the room of the whole book";
    }
}
#endif

// Does something to the book once, while it is being converted.
class MeddlingObserver : public ConversionObserver {
  public:
    explicit MeddlingObserver(std::function<void()> meddle) : meddle_(std::move(meddle)) {}
    void at_line(std::size_t) override {
        if (meddle_) std::exchange(meddle_, nullptr)();
    }
    void changed(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void resource(std::string_view, std::string_view, std::string_view) override {}
    void dropped_tag(std::string_view) override {}
    void dropped_hidden_block(std::size_t) override {}
    void left_open(OpenMarkup, std::string_view) override {}

  private:
    std::function<void()> meddle_;
};

TEST_F(Driver, ABookChangedMeanwhileIsNeverReplaced) {
    const struct {
        const char* what;
        std::function<void()> meddle;
        const char* reason;
        std::vector<std::string> names;  // beside the work file
    } cases[] = {
        {"written to",
         [] { std::ofstream("book.txt", std::ios::app | std::ios::binary) << "x"; },
         "it was written to while it was read",
         {"book.txt"}},
        {"renamed, another in its place",
         [] {
             fs::rename("book.txt", "moved.txt");
             write_file("book.txt", "another");
         },
         "its name no longer names the file that was read",
         {"book.txt", "moved.txt"}},
    };
    for (const auto& c : cases) {
        fs::remove_all("test0.txt");
        fs::remove_all("moved.txt");
        write_file("book.txt", kBook);
        MeddlingObserver observer(c.meddle);
        const BookResult result = convert("book.txt", Destination::in_place(), &observer);
        EXPECT_EQ(result.outcome, BookOutcome::FAILED) << c.what;
        EXPECT_EQ(result.failure, Failure::BookChanged) << c.what;
        EXPECT_EQ(result.reason, c.reason) << c.what;
        EXPECT_EQ(result.work_file, "test0.txt") << c.what;
        // The conversion of what was read, kept (an appended byte may be in it).
        EXPECT_TRUE(read_file("test0.txt").starts_with(kConverted)) << c.what;
        EXPECT_NE(read_file("book.txt"), kConverted) << c.what;
        std::vector<std::string> names = c.names;
        names.push_back("test0.txt");
        EXPECT_EQ(names_below("."), names) << c.what;
    }
}

TEST_F(Driver, WhatCannotBeOpenedAsABookMakesNothing) {
    fs::create_directory("folder.txt");
    // "\xFF.txt" is no UTF-8: on Windows no name at all, never guessed at.
    for (const std::string book :
         {"missing.txt", "folder.txt", "no/such/folder/book.txt", "\xFF.txt"}) {
        const BookResult result = convert(book);
        EXPECT_EQ(result.outcome, BookOutcome::FAILED) << book;
        EXPECT_EQ(result.failure, Failure::CannotOpenBook) << book;
        EXPECT_NE(result.reason, "") << book;
    }
    EXPECT_EQ(names_below("."), std::vector<std::string>{"folder.txt/"});
}

TEST_F(Driver, AConversionOfItsOwnGoesBelowTheOutputFolderAndTheBookStays) {
    write_file("book.txt", kBook);
    write_file("old.txt", "old");
    const BookResult made = convert("book.txt", Destination::to_file({"out", "deep/er/book.txt"}));
    EXPECT_EQ(made.outcome, BookOutcome::CONVERTED) << made.reason;
    const BookResult replaced = convert("book.txt", Destination::to_file({".", "old.txt"}));
    EXPECT_EQ(replaced.outcome, BookOutcome::CONVERTED) << replaced.reason;
    EXPECT_EQ(read_file("out/deep/er/book.txt"), kConverted);
    EXPECT_EQ(read_file("old.txt"), kConverted);
    EXPECT_EQ(read_file("book.txt"), kBook);
    EXPECT_EQ(names_below("."),
              (std::vector<std::string>{"book.txt", "old.txt", "out/", "out/deep/", "out/deep/er/",
                                        "out/deep/er/book.txt"}));
}

#if defined(_WIN32)
// The command line's UTF-16 arguments become the program's UTF-8 names and
// back again exactly; half of a surrogate pair is no name.
TEST(WideNames, RoundTripOrRefused) {
    const std::wstring words[] = {L"book.txt", L"\u96E8\u306E\u68EE.txt", L"\U0001F600.txt", L""};
    for (const std::wstring& wide : words) {
        std::string utf8;
        std::wstring back;
        ASSERT_TRUE(utf8_name(wide, utf8));
        ASSERT_TRUE(wide_name(utf8, back));
        EXPECT_EQ(back, wide);
    }
    std::string utf8;
    EXPECT_FALSE(utf8_name(std::wstring(L"a") + wchar_t(0xD800) + L".txt", utf8));
    EXPECT_FALSE(utf8_name(std::wstring(1, wchar_t(0xDC00)), utf8));
    std::wstring wide;
    EXPECT_FALSE(wide_name("\xFF.txt", wide));
    EXPECT_FALSE(wide_name("\xED\xA0\x80", wide));  // a surrogate written as UTF-8
}
#endif

}  // namespace
}  // namespace bookconv
