#include "flarepin/console.hpp"

#include <unistd.h>

#include <string>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"

namespace flarepin {
namespace {

// Set once at start-up, before any thread, and read only after.
bool& output_closed() noexcept {
    static bool closed = false;
    return closed;
}

}  // namespace

void drop_output_lines() noexcept {
    output_closed() = true;
}

[[gnu::hot]] void write_line(std::string_view text) {
    // cppcheck 2.17 (trixie's) takes the flag for never set: drop_output_lines() sets it through
    // the reference.
    // cppcheck-suppress knownConditionTrueFalse
    if (output_closed()) {
        return;
    }
    // One write for the line and its end, so that it arrives whole. A line as short as the
    // programs' fits in the string's own storage and costs no allocation.
    std::string line(text);
    line += '\n';
    const int errnum = write_all(STDOUT_FILENO, line);
    if (errnum != 0) {
        throw error(error_kind::output_failed,
                    "failed printing to stdout: " + os_error_text(errnum));
    }
}

}  // namespace flarepin
