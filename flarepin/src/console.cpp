#include "flarepin/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"

namespace flarepin {

void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    const int errnum = write_all(STDOUT_FILENO, line);
    if (errnum != 0 && errnum != EBADF) {
        throw error(error_kind::output_failed,
                    "failed printing to stdout: " + os_error_text(errnum));
    }
}

}  // namespace flarepin
