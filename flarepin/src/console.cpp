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

void write_line(std::string_view text) {
    if (output_closed()) {
        return;
    }
    std::string line(text);
    line += '\n';
    const int errnum = write_all(STDOUT_FILENO, line);
    if (errnum != 0) {
        throw error(error_kind::output_failed,
                    "failed printing to stdout: " + os_error_text(errnum));
    }
}

}  // namespace flarepin
