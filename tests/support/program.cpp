/*
 * Starts the program under test and supplies the fixtures its tests share. The option builders
 * take a RunOptions by value, append NAME=value entries and return it, so they can be chained
 * before a run. spawn_program sets those entries in the child in order, which means a later entry
 * replaces an earlier one of the same name. The sample texts are encoded once, on first use.
 */
#include "support/program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace fs = std::filesystem;

const char* bookconv_binary() {
    return BOOKCONV_BINARY;
}

RunResult bookconv(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(BOOKCONV_BINARY, args, options);
}

Child spawn_bookconv(const std::vector<std::string>& args, const RunOptions& options) {
    return spawn_program(BOOKCONV_BINARY, args, options);
}

RunOptions with_syscall_shim(RunOptions options, const fs::path& log, const fs::path& book,
                             const std::string& fail, const std::string& raise) {
    options.environment.push_back(std::string("LD_PRELOAD=") + BOOKCONV_SYSCALL_SHIM);
    // A sanitized program insists on its runtime being loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The test's own ASAN_OPTIONS go last, so they add to this setting instead of being lost when
    // the child's variable is overwritten.
    options.environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0:") +
                                  (asan ? asan : ""));
    options.environment.push_back("BOOKCONV_SHIM_LOG=" + log.string());
    options.environment.push_back("BOOKCONV_SHIM_BOOK=" + book.string());
    // Left out when empty, so the shim fails no call; "fsync:2" makes the second fsync fail with
    // EIO.
    if (!fail.empty()) options.environment.push_back("BOOKCONV_SHIM_FAIL=" + fail);
    if (!raise.empty()) options.environment.push_back("BOOKCONV_SHIM_RAISE=" + raise);
    return options;
}

RunOptions with_slow_disk(RunOptions options, int fsync_milliseconds) {
    options.environment.push_back(std::string("LD_PRELOAD=") + BOOKCONV_SYSCALL_SHIM);
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0:") +
                                  (asan ? asan : ""));
    options.environment.push_back("BOOKCONV_SHIM_SLOW_FSYNC=" + std::to_string(fsync_milliseconds));
    return options;
}

RunOptions without_unnamed_files(RunOptions options) {
    options.environment.push_back(std::string("LD_PRELOAD=") + BOOKCONV_SYSCALL_SHIM);
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0:") +
                                  (asan ? asan : ""));
    // The shim looks only at whether this variable exists, so a value of 0 would refuse unnamed
    // files too.
    options.environment.push_back("BOOKCONV_SHIM_NO_UNNAMED=1");
    return options;
}

const std::string& small_book() {
    static const std::string book =
        sj("<!場面 1\r\n<BGM SRC=\"05.cda\">雨が降っていた。\r\n"
           "<ACT SRC=\"qim\\girl.qim\" FOLDER=\"BLIVA\">「<Foo>待って」<BR>\r\n");
    return book;
}

const std::string& small_book_converted() {
    // The unknown tag <Foo> is gone while the text after it stays, and the comment line is
    // unchanged.
    static const std::string converted =
        sj("<!場面 1\r\n<BGM SRC=\"雨の森\" FOLDER=\"BLIVA_TE\">雨が降っていた。\r\n"
           "<ACT SRC=\"Y77\\GIRL.Y77\" FOLDER=\"BLIVA_TE\">「待って」<BR>\r\n");
    return converted;
}

const std::string& small_book_trace() {
    static const std::string trace = "eletmp : QIM\\GIRL.QIM\r\n";
    return trace;
}

std::string message(const char* readable) {
    return sj(readable) + "\r\n";
}

namespace {
// A failed lookup fails the test but does not stop it; the caller then gets a zeroed status.
struct stat status_of(const fs::path& path, bool follow) {
    struct stat status {};
    EXPECT_EQ(follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status), 0) << path;
    return status;
}
}  // namespace

mode_t mode_of(const fs::path& path) {
    // The mask drops the file type bits: 0100644 becomes 0644.
    return status_of(path, false).st_mode & 07777;
}

dev_t device_of(const fs::path& path) {
    return status_of(path, true).st_dev;
}

ino_t inode_of(const fs::path& path) {
    return status_of(path, false).st_ino;
}

bool second_file_system_beside(const fs::path& dir) {
    // The directory check comes first, so a system without /dev/shm gives false and not a failed
    // expectation in device_of.
    return fs::is_directory("/dev/shm") && device_of("/dev/shm") != device_of(dir);
}

bool is_work_file_name(const std::string& name) {
    // Anything may stand between the two ends, even nothing: "test.txt" matches.
    return name.starts_with("test") && name.ends_with(".txt");
}

}  // namespace bookconv::testing
