/*
 * Builds the exceptions that carry a failure's kind, wording and origin, and formats the error
 * numbers and values quoted in them. The constructor records the thread, and the call trace where
 * the environment asks for one, so an error must be constructed on the thread that failed.
 * Rewording goes through restated(), which keeps that first origin.
 */
#include "flarepin/error.hpp"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/failure_context.hpp"

namespace flarepin {

std::string_view to_string(error_kind kind) noexcept {
    switch (kind) {
        case error_kind::permission_denied:
            return "permission denied";
        case error_kind::no_device:
            return "no GPIO device";
        case error_kind::not_a_device:
            return "not a device";
        case error_kind::mapping_refused:
            return "mapping refused";
        case error_kind::unknown_board:
            return "unknown board";
        case error_kind::invalid_pin:
            return "invalid pin";
        case error_kind::pin_busy:
            return "pin busy";
        case error_kind::pin_taken:
            return "pin taken";
        case error_kind::invalid_argument:
            return "invalid argument";
        case error_kind::os_error:
            return "os error";
        case error_kind::output_failed:
            return "output failed";
        case error_kind::spawn_failed:
            return "thread start failed";
        case error_kind::out_of_memory:
            return "out of memory";
        case error_kind::internal:
            return "internal error";
    }
    // Reached only by a value that is none of the cases above.
    return "error";
}

std::string os_error_text(int errnum) {
    std::array<char, 128> buffer{};
    // The GNU strerror_r returns the text, which need not be in the buffer.
    const char* text = strerror_r(errnum, buffer.data(), buffer.size());
    // On glibc's default locale, 2 gives "No such file or directory (os error 2)".
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string hex_text(std::uint64_t value) {
    std::array<char, 2 + 16> digits{};
    // Sixteen digits hold the largest 64-bit value, so the conversion can't run out of room. It
    // writes no terminator, hence the string built up to end: 255 gives "0xff".
    auto* const end = std::to_chars(digits.begin(), digits.end(), value, 16).ptr;
    return "0x" + std::string(digits.begin(), end);
}

bool call_trace_wanted() noexcept {
    // Nothing in these programs changes the environment, so reading it from any thread is safe.
    const char* value = std::getenv("FLAREPIN_BACKTRACE");  // NOLINT(concurrency-mt-unsafe)
    // Set but empty counts as not wanted, like "0".
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::string current_thread_name() {
    // On Linux the main thread's ID equals the process ID.
    return syscall(SYS_gettid) == getpid() ? "main" : "<unnamed>";
}

error::error(error_kind kind, const std::string& message, std::string hint,
             std::source_location where)
    : std::runtime_error(message),
      kind_(kind),
      hint_(std::move(hint)),
      where_(where),
      thread_(current_thread_name()) {
    if (call_trace_wanted()) {
        std::array<void*, 64> frames{};
        const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
        // Frame 0 is this constructor.
        if (depth > 1) {
            // A depth of 5 keeps frames 1 to 4.
            trace_.assign(frames.begin() + 1, frames.begin() + depth);
        }
    }
}

error error::restated(const std::string& message, std::string hint) const {
    // The constructor records this call's own thread and trace; the assignments below replace them
    // with the first error's.
    error told(kind_, message, std::move(hint), where_);
    told.errnum_ = errnum_;
    told.thread_ = thread_;
    told.trace_ = trace_;
    return told;
}

}  // namespace flarepin
