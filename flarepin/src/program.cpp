#include "flarepin/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "flarepin/diagnostic.hpp"
#include "flarepin/file.hpp"

namespace flarepin {

void prepare_process() {
    // SIG_IGN survives exec, which is what a program that writes to pipes wants anyway.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Takes the lowest free number, which is fd: the lower ones are open by now.
            const int stand_in = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (stand_in != fd) {
                const int cause = errno;
                throw error(error_kind::os_error,
                            "cannot open /dev/null in place of closed descriptor " +
                                std::to_string(fd) + ": " + os_error_text(cause),
                            "start the program with standard input, output and error open");
            }
        }
    }
}

void fail(const std::exception& failure) noexcept {
    try {
        write_all(STDERR_FILENO, diagnostic(failure));
    } catch (...) {
        // Standard error is gone too: the exit status is all that is left to tell.
    }
    std::_Exit(failure_status);
}

}  // namespace flarepin
