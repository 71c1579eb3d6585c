// The ways a run can end early, and the one-line message each one prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bookconv {

enum class Failure {
    BadArguments,          // wrong number of command-line arguments
    CannotOpenBook,        // the book cannot be opened or read
    CannotCreateWorkFile,  // no work file could be created
    MalformedBook,         // markup that cannot be read or written back
    CannotWrite,           // a write, flush or close of the work file failed
    CannotReplace,         // the converted text could not be put in the book's place
    BookChanged,           // the book was changed, moved or deleted while it was converted
};
inline constexpr std::size_t kFailureCount = 7;

struct FailureMessage {
    Failure failure;
    std::string_view sjis;      // the bytes printed, Shift_JIS
    std::string_view readable;  // the same text, for people reading this code
    std::string_view meaning;   // what it tells the user, in English
};

// The message table: one row per failure, in the order of the enum (checked
// where the table is defined).
extern const std::array<FailureMessage, kFailureCount> kFailureMessages;

// The Shift_JIS message for a failure, without the line end.
std::string_view failure_message(Failure failure);

// Carries a failure from wherever it is met to the end of the book's
// conversion, which keeps the work file and returns the failure; the command
// line prints its message, and the run ends with status 2.
// `reason` says, in English, what exactly went wrong, when there is more to
// say than the message: the system's error text, or the rule a book broke.
class ConversionError : public std::runtime_error {
  public:
    explicit ConversionError(Failure failure, std::string reason = {});
    Failure failure() const { return failure_; }
    const std::string& reason() const { return reason_; }

    // For markup that breaks a rule: where the book broke it, as the offset
    // (in the book's bytes as stored, from 0) of the byte at which the
    // scanner found the rule broken; the driver makes a line of it.
    const std::optional<std::uint64_t>& offset() const { return offset_; }
    void set_offset(std::uint64_t offset) { offset_ = offset; }

  private:
    Failure failure_;
    std::string reason_;
    std::optional<std::uint64_t> offset_;
};

}  // namespace bookconv
