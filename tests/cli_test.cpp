// The built program, run as a user runs it, in directories of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run.hpp"
#include "support/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

const std::string kBook =
    sj("<!場面 1\r\n<BGM SRC=\"05.cda\">雨が降っていた。\r\n"
       "<ACT SRC=\"qim\\girl.qim\" FOLDER=\"BLIVA\">「<Foo>待って」<BR>\r\n");
const std::string kConverted =
    sj("<!場面 1\r\n<BGM SRC=\"雨の森\" FOLDER=\"BLIVA_TE\">雨が降っていた。\r\n"
       "<ACT SRC=\"Y77\\GIRL.Y77\" FOLDER=\"BLIVA_TE\">「待って」<BR>\r\n");
const std::string kTrace = "eletmp : QIM\\GIRL.QIM\r\n";

std::string message(const char* readable) {
    return sj(readable) + "\r\n";
}

RunResult bookconv(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(BOOKCONV_BINARY, args, options);
}

mode_t mode_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

dev_t device_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_dev;
}

class Cli : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path book = dir / "book.txt";
    RunOptions here{dir.path()};
};

TEST_F(Cli, ConvertsTheBookInPlaceAndLeavesNothingBehind) {
    write_file(book, kBook);
    const RunResult run = bookconv({"book.txt"}, here);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kTrace);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(book), kConverted);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
}

TEST_F(Cli, ABookWithoutMarkupKeepsItsBytesApartFromLineEnds) {
    write_file(book, sj("一行目\r\n二行目\nthird \"=#>\r\r\n\x1a"
                        "lost"));
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
    EXPECT_EQ(read_file(book), sj("一行目\r\n二行目\r\nthird \"=#>\r\n"));
}

TEST_F(Cli, WrongArgumentsCreateNothing) {
    write_file(book, kBook);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"book.txt", "extra"}}) {
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, message("引数が不正"));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
    EXPECT_EQ(read_file(book), kBook);
}

TEST_F(Cli, MalformedBookStopsWithTheOutputSoFarInTheWorkFile) {
    write_file(book, sj("前<BR>後<T A=1>残り"));
    const RunResult run = bookconv({"book.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ブックの記述が不正"));
    EXPECT_EQ(read_file(book), sj("前<BR>後<T A=1>残り"));
    EXPECT_EQ(read_file(dir / "test0.txt"), sj("前<BR>後"));
}

TEST_F(Cli, WorkFileTakesTheFirstFreeNameAndNeverTouchesWhatExists) {
    write_file(book, "x<T A=1>");
    write_file(dir / "test1.txt", "one");
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 2);
    EXPECT_EQ(read_file(dir / "test0.txt"), "x");
    EXPECT_EQ(read_file(dir / "test1.txt"), "one");

    // test0 and test1 taken: a file, a directory and a dangling link are all
    // names that exist; none is opened or followed.
    fs::create_directory(dir / "test2.txt");
    fs::create_symlink(dir / "target", dir / "test3.txt");
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 2);
    EXPECT_EQ(read_file(dir / "test4.txt"), "x");
    EXPECT_EQ(read_file(dir / "test0.txt"), "x");
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_TRUE(fs::is_directory(dir / "test2.txt"));
}

TEST_F(Cli, BookThatCannotBeOpenedOrRead) {
    fs::create_directory(dir / "folder");
    write_file(dir / "secret.txt", kBook);
    fs::permissions(dir / "secret.txt", fs::perms::none);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions as_user = here;
    as_user.unprivileged = true;
    // test0.txt is also the first free work-file name: it must not be taken
    // for the book.
    for (const char* name : {"missing.txt", "test0.txt", "folder", "secret.txt"}) {
        const RunResult run = bookconv({name}, as_user);
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.err, message("ファイルが開けない1")) << name;
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "secret.txt"}));
}

TEST_F(Cli, WorkFileThatCannotBeCreated) {
    const fs::path locked = make_directory(dir / "locked", 0555);
    const fs::path books = make_directory(dir / "books", 0777);
    write_file(books / "book.txt", kBook);
    RunOptions in_locked{locked, true};
    const RunResult run = bookconv({(books / "book.txt").string()}, in_locked);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルが開けない2"));
    EXPECT_EQ(read_file(books / "book.txt"), kBook);
    EXPECT_TRUE(entries(locked).empty());
}

TEST_F(Cli, BookThatCannotBeReplacedStaysAndTheConversionIsKept) {
    const fs::path work = make_directory(dir / "work", 0777);
    const fs::path shelf = dir / "shelf";
    fs::create_directory(shelf);
    write_file(shelf / "book.txt", kBook);
    make_directory(shelf, 0555);
    const RunResult run = bookconv({"../shelf/book.txt"}, RunOptions{work, true});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルを置き換えられない"));
    EXPECT_EQ(read_file(shelf / "book.txt"), kBook);
    EXPECT_EQ(read_file(work / "test0.txt"), kConverted);
    EXPECT_EQ(entries(shelf), std::vector<std::string>{"book.txt"});
}

TEST_F(Cli, WriteFailureNeverReplacesTheBook) {
    std::string big;
    while (big.size() < 200000) big += kBook;
    write_file(book, big);
    RunOptions limited = here;
    limited.file_size_limit = 4096;
    const RunResult run = bookconv({"book.txt"}, limited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルに書き込めない"));
    EXPECT_EQ(read_file(book), big);
    EXPECT_LE(fs::file_size(dir / "test0.txt"), 4096u);
}

TEST_F(Cli, BookInAnotherDirectoryWithALongPath) {
    const fs::path deep = dir / std::string(60, 'd') / "scenario" / std::string(40, 'e');
    fs::create_directories(deep);
    write_file(deep / "book.txt", kBook);
    const fs::path cwd = make_directory(dir / "cwd", 0755);
    const RunResult run = bookconv({(deep / "book.txt").string()}, RunOptions{cwd});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(deep / "book.txt"), kConverted);
    EXPECT_TRUE(entries(cwd).empty());
    EXPECT_EQ(entries(deep), std::vector<std::string>{"book.txt"});
}

TEST_F(Cli, BookOnAnotherFileSystem) {
    if (!fs::is_directory("/dev/shm") || device_of("/dev/shm") == device_of(dir.path())) {
        GTEST_SKIP() << "no second file system (/dev/shm) beside " << dir.path();
    }
    TempDir shm("/dev/shm");
    write_file(shm / "book.txt", kBook);
    fs::permissions(shm / "book.txt", static_cast<fs::perms>(0640));
    const RunResult run = bookconv({(shm / "book.txt").string()}, here);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kTrace);
    EXPECT_EQ(read_file(shm / "book.txt"), kConverted);
    EXPECT_EQ(mode_of(shm / "book.txt"), 0640u);
    EXPECT_EQ(entries(shm.path()), std::vector<std::string>{"book.txt"});
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(Cli, ReplacedBookKeepsItsPermissionBits) {
    for (mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
        write_file(book, kBook);
        fs::permissions(book, static_cast<fs::perms>(mode));
        EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
        EXPECT_EQ(mode_of(book), mode);
        EXPECT_EQ(read_file(book), kConverted);
        fs::permissions(book, fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace bookconv::testing
