#pragma once

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flarepin {

// What went wrong, as a program's user needs to tell it apart.
enum class error_kind {
    permission_denied,  // a device file exists but may not be opened
    no_device,          // no device file gives access to the GPIO block
    not_a_device,       // a device file's name leads to something else, such as a plain file
    mapping_refused,    // the kernel would not map the GPIO block
    unknown_board,      // the board could not be recognised, or its description makes no sense
    invalid_pin,        // the chip has no such pin
    pin_busy,           // the pin is already claimed in this process
    pin_taken,          // something else has set the pin's function since it was claimed
    invalid_argument,   // a value that the operation cannot take
    os_error,           // any other failure of the operating system
    output_failed,      // standard output could not be written
    spawn_failed,       // a thread could not be started
    out_of_memory,      // memory ran out
    internal,           // a failure that is not one of the above
};

// Short name of a kind, as the diagnostic shows it ("permission denied").
std::string_view to_string(error_kind kind) noexcept;

// The system's text for an error number, with the number: "Permission denied (os error 13)".
std::string os_error_text(int errnum);

// A number as messages show addresses and codes: "0x3f200000".
std::string hex_text(std::uint64_t value);

// The error number of the system call that failed, for an error that comes from one.
struct os_cause {
    int errnum;
};

// The one exception type of the library. It records where it was raised, on which thread, and,
// when FLAREPIN_BACKTRACE=1 is set in the environment, the call trace at that point.
class error : public std::runtime_error {
  public:
    error(error_kind kind, const std::string& message, std::string hint = {},
          std::source_location where = std::source_location::current());
    // Inline, so that a call trace starts at the caller, as with the constructor above.
    error(error_kind kind, os_cause cause, const std::string& message,
          std::source_location where = std::source_location::current())
        : error(kind, message, {}, where) {
        errnum_ = cause.errnum;
    }

    // The same failure, from the same place, told with a new message and hint: for the caller
    // that knows what the failed call was for.
    error restated(const std::string& message, std::string hint) const;

    error_kind kind() const noexcept { return kind_; }
    // What to do about it, or empty.
    const std::string& hint() const noexcept { return hint_; }
    // The error number of an os_cause, else 0.
    int errnum() const noexcept { return errnum_; }
    const std::source_location& where() const noexcept { return where_; }
    // "main" on the main thread, "<unnamed>" on any other.
    const std::string& thread() const noexcept { return thread_; }
    // Return addresses, innermost first; empty unless a trace was asked for.
    const std::vector<void*>& trace() const noexcept { return trace_; }

  private:
    error_kind kind_;
    int errnum_ = 0;
    std::string hint_;
    std::source_location where_;
    std::string thread_;
    std::vector<void*> trace_;
};

}  // namespace flarepin
