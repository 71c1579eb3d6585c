// Whatever happens to a run (a full disk, a kill at any moment, another file
// system, many runs at once), the book is afterwards either exactly as it was
// or completely converted: never missing, never partial.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "scan/scanner.hpp"
#include "support/run.hpp"
#include "support/sjis.hpp"

namespace bookconv::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPage =
    sj("<!場面 1\r\n<BGM SRC=\"05.cda\">雨が降っていた。<W TIME=\"300\">\r\n"
       "<ACT SRC=\"qim\\girl.qim\" FOLDER=\"BLIVA\">「<Foo>待って」<BR>\r\n"
       "<SOUND SRC=\"dat\\se01.wav\" FOLDER=\"BLIVA\">ホームに電車が入ってくる。\r\n");

std::string book_of_size(std::size_t bytes) {
    std::string book;
    book.reserve(bytes + kPage.size());
    while (book.size() < bytes) book += kPage;
    return book;
}

RunResult bookconv(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(BOOKCONV_BINARY, args, options);
}

std::string message(const char* readable) {
    return sj(readable) + "\r\n";
}

bool is_work_file_name(const std::string& name) {
    return name.starts_with("test") && name.ends_with(".txt");
}

dev_t device_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_dev;
}

bool second_file_system_beside(const fs::path& dir) {
    return fs::is_directory("/dev/shm") && device_of("/dev/shm") != device_of(dir);
}

enum class Outcome { ORIGINAL, CONVERTED, BROKEN };

Outcome outcome_of(const fs::path& book, const std::string& original,
                   const std::string& converted) {
    if (!fs::exists(book)) return Outcome::BROKEN;
    const std::string now = read_file(book);
    if (now == original) return Outcome::ORIGINAL;
    if (now == converted) return Outcome::CONVERTED;
    return Outcome::BROKEN;
}

class Faults : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string original = book_of_size(2 << 20);
    const std::string converted = convert_in_memory(original).book;
};

TEST_F(Faults, WriteFailureAtAnySizeLeavesTheBookWhole) {
    const std::size_t size = converted.size();
    for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100}, rlim_t{4095}, rlim_t{4096},
                         rlim_t{65536}, rlim_t{262143}, rlim_t{262144}, rlim_t{262145},
                         rlim_t{1} << 20, rlim_t{size - 1}, rlim_t{size}, rlim_t{size + 1}}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const fs::path here = make_directory(dir / std::to_string(limit), 0755);
        write_file(here / "book.txt", original);
        RunOptions options{here};
        options.file_size_limit = limit;
        const RunResult run = bookconv({"book.txt"}, options);
        if (limit >= size) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(read_file(here / "book.txt"), converted);
            EXPECT_EQ(entries(here), std::vector<std::string>{"book.txt"});
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, message("ファイルに書き込めない"));
            EXPECT_EQ(read_file(here / "book.txt"), original);
            // The work file holds a beginning of the conversion, nothing else.
            const std::string partial = read_file(here / "test0.txt");
            EXPECT_LE(partial.size(), limit);
            EXPECT_EQ(partial, converted.substr(0, partial.size()));
        }
    }
}

TEST_F(Faults, TraceThatCannotBeWrittenDoesNotStopTheConversion) {
    write_file(dir / "book.txt", original);
    RunOptions options{dir.path()};
    options.stdout_path = "/dev/full";
    const RunResult run = bookconv({"book.txt"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "book.txt"), converted);
}

// Kills runs at moments spread over a whole conversion, replacement included.
void kill_at_many_moments(const fs::path& book_dir, const fs::path& cwd,
                          const std::string& original, const std::string& converted) {
    const fs::path book = book_dir / "book.txt";
    write_file(book, original);
    const auto start = Clock::now();
    ASSERT_EQ(bookconv({book.string()}, RunOptions{cwd}).status, 0);
    const auto duration = Clock::now() - start;

    constexpr int kMoments = 40;
    int seen[3] = {};
    for (int i = 0; i < kMoments; ++i) {
        write_file(book, original);
        Child child = spawn_program(BOOKCONV_BINARY, {book.string()}, RunOptions{cwd});
        std::this_thread::sleep_for(duration * i / (kMoments - 4));
        ::kill(child.pid, SIGKILL);
        wait_program(child);

        const Outcome outcome = outcome_of(book, original, converted);
        ++seen[static_cast<int>(outcome)];
        EXPECT_NE(outcome, Outcome::BROKEN) << "book lost or partial after a kill at moment " << i;
        // Only a work file, or a temporary file beside the book, may be left.
        for (const std::string& name : entries(cwd)) {
            EXPECT_TRUE(is_work_file_name(name) || (cwd == book_dir && name == "book.txt")) << name;
            if (is_work_file_name(name)) fs::remove(cwd / name);
        }
        for (const std::string& name : entries(book_dir)) {
            EXPECT_TRUE(name == "book.txt" || name.starts_with(".bookconv-") ||
                        (cwd == book_dir && is_work_file_name(name)))
                << name;
            if (name.starts_with(".bookconv-")) fs::remove(book_dir / name);
        }
    }
    std::printf("kills: %d left the book as it was, %d after its replacement\n", seen[0], seen[1]);
}

TEST_F(Faults, KillAtAnyMomentLeavesTheBookWhole) {
    kill_at_many_moments(dir.path(), dir.path(), original, converted);
}

TEST_F(Faults, KillAtAnyMomentAcrossFileSystemsLeavesTheBookWhole) {
    if (!second_file_system_beside(dir.path())) GTEST_SKIP() << "no second file system (/dev/shm)";
    TempDir shm("/dev/shm");
    kill_at_many_moments(shm.path(), dir.path(), original, converted);
}

TEST_F(Faults, UnwritableBookDirectoryOnAnotherFileSystem) {
    if (!second_file_system_beside(dir.path())) GTEST_SKIP() << "no second file system (/dev/shm)";
    TempDir shm("/dev/shm");
    write_file(shm / "book.txt", original);
    make_directory(shm.path(), 0555);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    RunOptions as_user{dir.path()};
    as_user.unprivileged = true;
    const RunResult run = bookconv({(shm / "book.txt").string()}, as_user);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message("ファイルを置き換えられない"));
    EXPECT_EQ(read_file(shm / "book.txt"), original);
    EXPECT_EQ(entries(shm.path()), std::vector<std::string>{"book.txt"});
    EXPECT_EQ(read_file(dir / "test0.txt"), converted);
}

TEST_F(Faults, ManyRunsAtOnceInOneDirectory) {
    constexpr int kRuns = 32;
    const std::string small = book_of_size(256 << 10);
    const std::string small_converted = convert_in_memory(small).book;
    std::vector<Child> children;
    for (int i = 0; i < kRuns; ++i) {
        // Each book differs, so a shared work file would show in the result.
        const std::string name = "book" + std::to_string(i) + ".txt";
        write_file(dir / name, std::to_string(i) + small);
    }
    for (int i = 0; i < kRuns; ++i) {
        children.push_back(spawn_program(BOOKCONV_BINARY, {"book" + std::to_string(i) + ".txt"},
                                         RunOptions{dir.path()}));
    }
    for (Child& child : children) EXPECT_EQ(wait_program(child).status, 0);
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(read_file(dir / ("book" + std::to_string(i) + ".txt")),
                  std::to_string(i) + small_converted)
            << i;
    }
    for (const std::string& name : entries(dir.path()))
        EXPECT_FALSE(is_work_file_name(name)) << name;
}

}  // namespace
}  // namespace bookconv::testing
