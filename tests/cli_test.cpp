// The built program, run as a user runs it, in directories of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scan/scanner.hpp"
#include "support/program.hpp"
#include "testing/in_memory.hpp"
#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;

// The tests write kBook to a scratch directory, run the program on it as a separate process and
// compare the exit status, the output streams and the files left behind with fixed expectations.
// kConverted is what a successful run must leave in the book's place, and kTrace is what it prints
// on standard output meanwhile. Several tests append a bad tag to this text or repeat it until it
// is large, so a change to the small book reaches most of what follows.
const std::string& kBook = small_book();
const std::string& kConverted = small_book_converted();
const std::string& kTrace = small_book_trace();

// GoogleTest builds a new fixture object for each test, so no work file, mode or link left by one
// test can be seen by another.
class Cli : public ::testing::Test {
  protected:
    // Must stay the first member: members are initialised in the order they are declared, and both
    // `book` and `here` are built from this directory.
    TempDir dir;
    fs::path book = dir / "book.txt";
    // The directory is where the child process runs, so a bare "book.txt" on its command line
    // means `book`, and work files such as test0.txt appear beside it.
    RunOptions here{dir.path()};
};

// The listing at the end matters as much as the converted text: it shows that the work file used
// during the conversion is gone once the book has been replaced.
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
    // Three line ends and one end mark are tried at once. The lone \n after the second line comes
    // out as \r\n, the \r\r\n after the third shrinks to a single \r\n, and the 0x1A ends the
    // book, so "lost" never reaches the output. The quote, equals, hash and closing bracket stay,
    // as no tag is open.
    write_file(book, sj("一行目\r\n二行目\nthird \"=#>\r\r\n\x1a"
                        "lost"));
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
    EXPECT_EQ(read_file(book), sj("一行目\r\n二行目\r\nthird \"=#>\r\n"));
}

// Every mistake on the command line says what was wrong and creates nothing;
// `bookconv` alone stays the one-book program's bare line through a pipe.
TEST_F(Cli, WrongArgumentsSayWhatWasWrongAndCreateNothing) {
    write_file(book, kBook);
    // Some rows fix which mistake is reported when several readings are possible. "-qx" blames
    // only the x, since q is a known option in the same cluster; "--bogus -h" and "-V --bogus=1"
    // show that an unknown option wins over a request for information on either side of it; "--re"
    // lists the three long options it could begin. For -j, 0 and 1025 lie just outside the
    // accepted range of 1 to 1024.
    const struct {
        std::vector<std::string> args;
        std::string problem;  // "" for the bare line alone
    } cases[] = {
        {{}, ""},
        {{"-x", "book.txt"}, "unknown option '-x'"},
        {{"-qx", "book.txt"}, "unknown option '-x'"},
        {{"--bogus", "book.txt"}, "unknown option '--bogus'"},
        {{"--bogus", "-h"}, "unknown option '--bogus'"},
        {{"-V", "--bogus=1"}, "unknown option '--bogus'"},
        {{"--re", "book.txt"}, "ambiguous option '--re': --recursive, --report, --resources"},
        {{"--check=yes", "book.txt"}, "option '--check' takes no value"},
        {{"--jobs=0", "book.txt"}, "-j takes a number from 1 to 1024"},
        {{"-j", "many", "book.txt"}, "-j takes a number from 1 to 1024"},
        {{"-j", "2000", "book.txt"}, "-j takes a number from 1 to 1024"},
        {{"-j", "1025", "book.txt"}, "-j takes a number from 1 to 1024"},
        {{"book.txt", "-j"}, "option '-j' needs a value"},
        {{"book.txt", "--output"}, "option '--output' needs a value"},
        {{"--message-encoding=latin1", "book.txt"}, "--message-encoding takes auto, sjis or utf-8"},
        {{"-o", "x.txt", "book.txt", "book.txt"}, "-o takes one book"},
        {{"-o", "-"},
         "-o takes one book: name it, or '-' for standard input (bookconv -o - - < book.txt)"},
        {{"-r"}, "no book given"},
        {{"--color=sometimes", "book.txt"}, "--color takes auto, always or never"},
        {{"--files-from="}, "--files-from takes the name of a file, or -"},
        {{"--exclude=", "-r", "."}, "--exclude takes a pattern"},
        // Standard output has one owner.
        {{"--diff", "-l", "book.txt"}, "-l and --diff both write to standard output"},
        {{"--diff", "--report=-", "book.txt"},
         "--report=- and --diff both write to standard output"},
        {{"--resources", "--diff", "book.txt"},
         "--resources and --diff both write to standard output"},
        {{"-o", "-", "-l", "book.txt"}, "-l and -o - both write to standard output"},
        {{"-o", "-", "--report=-", "book.txt"},
         "--report=- and -o - both write to standard output"},
        {{"-o", "-", "--diff", "book.txt"}, "--diff writes nothing; -o cannot go with it"},
        {{"--diff", "--output-dir=out", "book.txt"},
         "--diff writes nothing; --output-dir cannot go with it"},
        {{"-o", "-", "--files-from=list", "book.txt"}, "-o takes one book"},
        // Standard input is one book, read once, and cannot be replaced.
        {{"-"}, "standard input ('-') is converted only with -o -, --check or --diff"},
        {{"-o", "x.txt", "-"},
         "standard input ('-') is converted only with -o -, --check or --diff"},
        {{"--check", "-", "-"}, "standard input ('-') can be read only once"},
        {{"--check", "--files0-from=-", "-"}, "standard input ('-') can be read only once"},
    };
    for (const auto& c : cases) {
        const RunResult run = bookconv(c.args, here);
        EXPECT_EQ(run.status, 2);
        // An empty `problem` expects the general message and nothing more. The other rows expect
        // that message first, then a line with the exact reason and a hint, both ending in \r\n.
        EXPECT_EQ(run.err, c.problem.empty() ? message("引数が不正")
                                             : message("引数が不正") + "bookconv: " + c.problem +
                                                   "\r\nTry 'bookconv --help'.\r\n");
        EXPECT_EQ(run.out, "");
    }
    // Checked once after the loop because the cases share the directory: an x.txt, an out folder
    // or a work file made by any of them would still be listed here, and a conversion by any of
    // them would have changed the book.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
    EXPECT_EQ(read_file(book), kBook);
}

// The largest number of jobs is a run like any other, in either form.
TEST_F(Cli, TheLargestNumberOfJobsIsTaken) {
    // The number is given as a separate word, after an equals sign and attached to the short
    // option. Only the first element spells out its type; the bare braces after it take the same
    // one.
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"-j", "1024"}, {"--jobs=1024"}, {"-j1024"}}) {
        // Both books are written anew in each round, since the round before left them converted
        // and a run that did nothing would otherwise pass.
        write_file(book, kBook);
        write_file(dir / "other.txt", kBook);
        std::vector<std::string> args = jobs;
        args.insert(args.end(), {"-q", "book.txt", "other.txt"});
        const RunResult run = bookconv(args, here);
        EXPECT_EQ(run.status, 0) << jobs[0] << ": " << run.err;
        EXPECT_EQ(run.err, "") << jobs[0];
        EXPECT_EQ(read_file(book), kConverted) << jobs[0];
        EXPECT_EQ(read_file(dir / "other.txt"), kConverted) << jobs[0];
    }
}

// A stop halfway must leave the book as it was and keep the converted part under a work-file name
// in the current directory. Here that part is the text up to the bad tag; neither the tag nor the
// text behind it is written.
TEST_F(Cli, MalformedBookStopsWithTheOutputSoFarInTheWorkFile) {
    write_file(book, sj("前<BR>後<T A=1>残り"));
    const RunResult run = bookconv({"book.txt"}, here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ブックの記述が不正"));
    EXPECT_EQ(read_file(book), sj("前<BR>後<T A=1>残り"));
    EXPECT_EQ(read_file(dir / "test0.txt"), sj("前<BR>後"));

    // The trace of the tags converted before the stop is not lost with it.
    fs::remove(dir / "test0.txt");
    // With the bad tag behind a whole good book, the trace must be complete although the run fails
    // with status 2, so output already produced has to be flushed on the error path too.
    write_file(book, kBook + "<T A=1>");
    const RunResult traced = bookconv({"book.txt"}, here);
    EXPECT_EQ(traced.status, 2);
    EXPECT_EQ(traced.out, kTrace);
}

TEST_F(Cli, WorkFileTakesTheFirstFreeNameAndNeverTouchesWhatExists) {
    write_file(book, "x<T A=1>");
    // A gap in the numbering is used: test0 is free although test1 exists. The first run's
    // leftover then occupies test0 for the second run, which finds 0 to 3 taken and ends at test4.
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
    // Creating a file through the dangling link would have brought its target into being, so the
    // target's absence shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_TRUE(fs::is_directory(dir / "test2.txt"));
}

TEST_F(Cli, BookThatCannotBeOpenedOrRead) {
    fs::create_directory(dir / "folder");
    write_file(dir / "secret.txt", kBook);
    fs::permissions(dir / "secret.txt", fs::perms::none);
    // Everyone may write here, so the unprivileged run could create a work file if it tried. The
    // listing at the end therefore shows that it did not try, not merely that it was refused.
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions as_user = here;
    // Root ignores permission bits and could read secret.txt even with none set, so the child has
    // to run as an ordinary user for that case to mean anything.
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
    // Only the current directory is closed to new files; the book and its folder are open to the
    // user. The failure can then come from the work file alone, and its message ends in 2, where a
    // book that cannot be opened gives 1.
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
    // The folder is locked only after the book is inside it. Replacing a file needs write
    // permission on its directory, not on the file, so this stops the replacement while the book
    // can still be read.
    make_directory(shelf, 0555);
    const RunResult run = bookconv({"../shelf/book.txt"}, RunOptions{work, true});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルを置き換えられない"));
    EXPECT_EQ(read_file(shelf / "book.txt"), kBook);
    // The conversion finished before the replacement failed, so the work file must hold the whole
    // result and not just a part. It stays readable by its owner alone, whatever the book's own
    // mode.
    EXPECT_EQ(read_file(work / "test0.txt"), kConverted);
    EXPECT_EQ(mode_of(work / "test0.txt"), 0600u);
    EXPECT_EQ(entries(shelf), std::vector<std::string>{"book.txt"});
}

TEST_F(Cli, WriteFailureNeverReplacesTheBook) {
    // At 200000 bytes or more the output is far beyond the 4096 bytes the child may write to a
    // file, so the write must fail well before the end. What is left in test0.txt can be no larger
    // than that limit.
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
    // The two long directory names alone add 100 characters, so a path buffer sized for short
    // names would show up here. The run starts elsewhere, and neither directory may keep a
    // leftover.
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
    // A rename cannot cross file systems, so this test means something only if the book lies on
    // another device than the current directory. Where both are on one device, or /dev/shm is
    // absent, it is skipped.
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
    // The current directory is checked as well as the book's, because a work file begun on this
    // side would otherwise go unnoticed after the text had reached the other file system.
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(Cli, ReplacedBookKeepsItsPermissionBits) {
    // 0444 is the telling case: a book nobody may write can still be replaced, because the new
    // file takes over its name instead of being written into it.
    for (mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
        write_file(book, kBook);
        fs::permissions(book, static_cast<fs::perms>(mode));
        EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
        EXPECT_EQ(mode_of(book), mode);
        EXPECT_EQ(read_file(book), kConverted);
        // Without this, an ordinary user's next round could not write the book again after the
        // 0444 case.
        fs::permissions(book, fs::perms::owner_all);
    }
}

// A book named through a symbolic link is converted in the link's place, the
// target staying as it was; a hard-linked book becomes a new file under the
// name given, its other names keeping the old text. Users who rely on either
// must be able to read it here.
TEST_F(Cli, LinkedBooksAreReplacedUnderTheNameGiven) {
    write_file(dir / "target.txt", kBook);
    fs::create_symlink("target.txt", book);
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
    // symlink_status looks at the name itself and not at what it points to, so a regular file here
    // means that the link is gone.
    EXPECT_EQ(fs::symlink_status(book).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(book), kConverted);
    EXPECT_EQ(read_file(dir / "target.txt"), kBook);

    // A hard link cannot be created over an existing name, and the converted book from the first
    // half still holds it.
    fs::remove(book);
    fs::create_hard_link(dir / "target.txt", book);
    EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
    EXPECT_EQ(read_file(book), kConverted);
    EXPECT_EQ(read_file(dir / "target.txt"), kBook);
    // A count of 1 shows that the book is now a file of its own; writing into the shared file
    // would have left the count at 2 and changed target.txt too.
    EXPECT_EQ(fs::hard_link_count(book), 1u);
}

// Started with standard descriptors closed (as by some schedulers), the run
// must not let the book or the work file take their numbers.
TEST_F(Cli, ClosedStandardStreamsNeverReachTheBook) {
    std::string big;
    while (big.size() < (1 << 20)) big += kBook;
    // kConverted covers one copy of the book only, so the expected text for the repeated one comes
    // from the same conversion done in memory.
    const std::string expected = convert_in_memory(big).book;
    // An open takes the lowest free descriptor. With 0 and 1 closed, the first two files opened
    // would get just those numbers, and the trace written to standard output would land in one of
    // them. The second set leaves standard error open to the same mix-up.
    for (const std::vector<int>& closed : {std::vector<int>{0, 1}, {0, 1, 2}}) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()));
        write_file(book, big);
        RunOptions options = here;
        options.closed_fds = closed;
        EXPECT_EQ(bookconv({"book.txt"}, options).status, 0);
        // Compared as a plain truth value so that a failure prints one sentence instead of two
        // texts of a megabyte each.
        EXPECT_TRUE(read_file(book) == expected) << "the converted book holds something else";
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.txt"});
    }
}

// Only a regular file is a book: special files are refused without blocking,
// without anything created, and are still what they were afterwards.
TEST_F(Cli, SpecialFilesAreNoBooks) {
    const fs::path fifo = dir / "fifo", fed = dir / "fed-fifo", socket_path = dir / "socket",
                   device = dir / "null-device";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(fed.c_str(), 0644), 0);
    // A writer holding the FIFO open, with text waiting in it.
    const int writer = ::open(fed.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Nobody reads from this FIFO, so the whole book has to fit in the pipe's buffer or the test
    // itself would block here. Opening for both reading and writing keeps the open from waiting
    // for a partner.
    ASSERT_EQ(::write(writer, kBook.data(), kBook.size()), static_cast<ssize_t>(kBook.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is held back, so the name stays terminated
    // whatever its length.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<fs::path> special{fifo, fed, socket_path};
    // A device of the test's own, never a system one that a fault could
    // replace (root, on a file system that allows devices).
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) special.push_back(device);

    for (const fs::path& path : special) {
        SCOPED_TRACE(path.string());
        // Taken before the run, to be compared afterwards: a regular file under the same name
        // would mean that the special file had been replaced by a conversion.
        const fs::file_type type = fs::symlink_status(path).type();
        Child child = spawn_bookconv({path.string()}, here);
        // A run that blocks fails the test instead of hanging it.
        const std::optional<RunResult> run = wait_program_within(child, std::chrono::seconds(20));
        ASSERT_TRUE(run) << "the run hung on a special file";
        EXPECT_EQ(run->status, 2);
        EXPECT_EQ(run->err, message("ファイルが開けない1"));
        EXPECT_EQ(fs::symlink_status(path).type(), type);
    }
    // The list is sorted by name, so null-device belongs at index 2, between fifo and socket. It
    // is expected only if mknod succeeded, which is when `special` holds a fourth path.
    std::vector<std::string> made{"fed-fifo", "fifo", "socket"};
    if (special.size() > 3) made.insert(made.begin() + 2, "null-device");
    EXPECT_EQ(entries(dir.path()), made);
    ::close(writer);
    ::close(listener);
}

TEST_F(Cli, ReplacedBookKeepsItsSpecialModeBits) {
    for (mode_t mode : {04755u, 02755u, 01644u, 06700u}) {
        // The trace prints the mode in decimal: 04755 appears as 2541.
        SCOPED_TRACE(std::to_string(mode));
        write_file(book, kBook);
        // The mode is set after the text is written, since writing to a file can clear its
        // set-user-ID and set-group-ID bits.
        ASSERT_EQ(::chmod(book.c_str(), mode), 0);
        EXPECT_EQ(bookconv({"book.txt"}, here).status, 0);
        EXPECT_EQ(mode_of(book), mode);
        EXPECT_EQ(read_file(book), kConverted);
    }
}

// Owner and group travel with the book where the run may give them: root
// gives any; a change of owner clears the set-user-ID bit, so the bits come
// after it. A user may not give a file away: a book owned by root, in a folder
// the user owns, becomes the user's, converted, with its permission bits.
TEST_F(Cli, ReplacedBookKeepsItsOwnerAndGroupWherePermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make books of other owners";
    constexpr uid_t kRoot = 0;
    const struct {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool as_user;  // run as nobody
        uid_t uid_after;
        gid_t gid_after;
    } cases[] = {
        {"group alone differs", kRoot, kNobody, 0640, false, kRoot, kNobody},
        {"set-user-ID, foreign owner", kNobody, kNobody, 04755, false, kNobody, kNobody},
        {"set-user-ID and set-group-ID, foreign owner and group", kNobody, kRoot, 06750, false,
         kNobody, kRoot},
        {"root's book, converted by a user", kRoot, kRoot, 0644, true, kNobody, kNobody},
    };
    const fs::path shelf = make_directory(dir / "shelf", 0755);
    // The shelf belongs to nobody, which lets the unprivileged case create and rename files in it.
    // That is enough to replace root's book, although its mode 0644 gives that user no right to
    // write it.
    ASSERT_EQ(::chown(shelf.c_str(), kNobody, kNobody), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path the_book = shelf / "book.txt";
        write_file(the_book, kBook);
        ASSERT_EQ(::chown(the_book.c_str(), c.uid, c.gid), 0);
        // The order matters here as it does in the program: a chown after this call could clear
        // the set-ID bits the case is about.
        ASSERT_EQ(::chmod(the_book.c_str(), c.mode), 0);
        RunOptions options{shelf, c.as_user};
        const RunResult run = bookconv({"book.txt"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(the_book), kConverted);
        struct stat after {};
        ASSERT_EQ(::lstat(the_book.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.uid_after);
        EXPECT_EQ(after.st_gid, c.gid_after);
        // The mask drops the file type and keeps the twelve permission bits, the three special
        // ones included.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(entries(shelf), std::vector<std::string>{"book.txt"});
    }
}

// POSIX ACLs as the kernel stores them in system.posix_acl_* attributes.
struct AclEntry {
    // Two 16-bit fields and one 32-bit field fill 8 bytes without padding, the size of an entry in
    // the attribute. The helpers below copy entries as raw bytes, so the order and widths of these
    // fields must not change; the attribute is little-endian, and the host must be too.
    std::uint16_t tag, permissions;
    std::uint32_t id;
    bool operator==(const AclEntry&) const = default;
};
// Lists are written in ascending order of these tags, and one that names a user needs a mask entry
// as well; the kernel refuses others.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
// Stands in the id field of entries that name no particular user or group.
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    // The length is given because the literal contains zero bytes, at the first of which a plain C
    // string would end. Five entries make 4 + 5 * 8 = 44 bytes.
    std::string bytes("\x02\0\0\0", 4);  // version 2
    for (const AclEntry& entry : entries) bytes.append(reinterpret_cast<const char*>(&entry), 8);
    return bytes;
}

std::optional<std::vector<AclEntry>> acl_of(const fs::path& path, const char* name) {
    char bytes[1024];
    const ssize_t size = ::getxattr(path.c_str(), name, bytes, sizeof bytes);
    // A missing attribute gives -1 and so nullopt, as does one too large for the buffer. Otherwise
    // the 4 header bytes are taken off first: 44 bytes give (44 - 4) / 8 = 5 entries.
    if (size < 4) return std::nullopt;
    std::vector<AclEntry> entries((static_cast<std::size_t>(size) - 4) / 8);
    std::memcpy(entries.data(), bytes + 4, entries.size() * 8);
    return entries;
}

std::optional<std::string> xattr_of(const fs::path& path, const char* name) {
    char bytes[1024];
    const ssize_t size = ::getxattr(path.c_str(), name, bytes, sizeof bytes);
    // Only a failed call gives nullopt; an attribute that exists but is empty comes back as an
    // empty string.
    if (size < 0) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(size));
}

// The book keeps its own extended attributes and ACL, and never gains the
// default ACL of the directory its work file was made in.
TEST_F(Cli, ReplacedBookKeepsItsAclAndAttributesAndGainsNone) {
    const fs::path cwd = make_directory(dir / "cwd", 0755);
    const fs::path shelf = make_directory(dir / "shelf", 0755);
    const std::string inherited = acl_bytes({{kUserObj, 7, kNoId},
                                             {kUser, 7, 1},  // daemon may read and write
                                             {kGroupObj, 5, kNoId},
                                             {kMask, 7, kNoId},
                                             {kOther, 5, kNoId}});
    const std::vector<AclEntry> own = {{kUserObj, 6, kNoId},
                                       {kUser, 4, kNobody},
                                       {kGroupObj, 0, kNoId},
                                       {kMask, 4, kNoId},
                                       {kOther, 0, kNoId}};
    // New files in a directory with a default ACL inherit from it, so a work file made in `cwd`
    // starts with an entry for user 1 that neither book has. Where the file system refuses ACLs
    // there is nothing to test.
    if (::setxattr(cwd.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(),
                   0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs on " << cwd << ": " << std::strerror(errno);
    }
    const fs::path with_acl = shelf / "with-acl.txt", without = shelf / "without-acl.txt";
    write_file(with_acl, kBook);
    write_file(without, kBook);
    fs::permissions(without, static_cast<fs::perms>(0640));
    const std::string own_bytes = acl_bytes(own);
    ASSERT_EQ(::setxattr(with_acl.c_str(), "system.posix_acl_access", own_bytes.data(),
                         own_bytes.size(), 0),
              0);
    if (::setxattr(with_acl.c_str(), "user.scene", "station", 7, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on " << shelf << ": " << std::strerror(errno);
    }

    for (const fs::path& book_path : {with_acl, without}) {
        EXPECT_EQ(bookconv({book_path.string()}, RunOptions{cwd}).status, 0);
        EXPECT_EQ(read_file(book_path), kConverted);
    }
    EXPECT_EQ(acl_of(with_acl, "system.posix_acl_access"), own);
    EXPECT_EQ(xattr_of(with_acl, "user.scene"), "station");
    // With an ACL present, the group digit of the mode shows the mask and not the owning group's
    // entry: owner 6, mask 4 and other 0 give 0640, though the group itself has no rights.
    EXPECT_EQ(mode_of(with_acl), 0640u);
    // This book had no ACL, so finding any here would mean that the one inherited by the work file
    // had travelled along with the text.
    EXPECT_EQ(acl_of(without, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(mode_of(without), 0640u);
}

}  // namespace
}  // namespace bookconv::testing
