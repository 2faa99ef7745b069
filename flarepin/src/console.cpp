#include "flarepin/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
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
    if (output_closed()) {
        return;
    }
    // One write for the line and its end, so that it arrives whole; a short line, such as every
    // line the programs print, is put together on the stack rather than on the heap.
    std::array<char, 64> buffer{};
    std::string long_line;
    std::string_view line;
    if (text.size() < buffer.size()) {
        std::copy(text.begin(), text.end(), buffer.begin());
        buffer.at(text.size()) = '\n';
        line = std::string_view(buffer.data(), text.size() + 1);
    } else {
        long_line.assign(text).push_back('\n');
        line = long_line;
    }
    const int errnum = write_all(STDOUT_FILENO, line);
    if (errnum != 0) {
        throw error(error_kind::output_failed,
                    "failed printing to stdout: " + os_error_text(errnum));
    }
}

}  // namespace flarepin
