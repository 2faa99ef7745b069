#include "flarepin/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "flarepin/console.hpp"
#include "flarepin/file.hpp"
#include "flarepin/service.hpp"
#include "flarepin/wait.hpp"
#include "process/diagnostic.hpp"

namespace flarepin {
namespace {

// SIGTERM, SIGINT and SIGHUP as PID 1: the kernel never lets a PID namespace's init die of a
// signal it leaves at its default action (it drops them, from within the namespace and from its
// parent alike), so the process ends at once with the status a shell gives a process that the
// signal killed, 128 + its number. Nothing is unwound and nothing given back: the pin stays as a
// kill leaves it. _exit is all that runs, on whichever thread took the signal.
extern "C" void end_as_init(int signal) {
    _exit(128 + signal);
}

// As PID 1 (a container started without an init of its own, unshare -p -f), each of the signals
// that end a process elsewhere and are at their default action here gets end_as_init, so that
// docker stop, Ctrl-C and a hangup end the program as they end it outside the namespace. One
// that was ignored when the program started (nohup) stays ignored, as it would elsewhere.
void end_as_init_on_signals() {
    if (getpid() != 1) {
        return;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction found {};
        if (sigaction(signal, nullptr, &found) != 0 || found.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction ending {};
        ending.sa_handler = end_as_init;
        sigfillset(&ending.sa_mask);
        static_cast<void>(sigaction(signal, &ending, nullptr));
    }
}

}  // namespace

void prepare_process() {
    // A write to a pipe with no reader, or past the file size limit, then fails with an error
    // instead of killing the process. (SIG_IGN also survives exec.)
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    end_as_init_on_signals();
    // Timing is the job: a wait ends when it is due, not up to 50 us later, which the kernel's
    // default timer slack allows to batch wake-ups. Threads started later inherit it.
    static_cast<void>(prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL));
    if (const auto refused = futex_refusal()) {
        fail(*refused);
    }
    // One call for the three: poll marks a descriptor that is not open POLLNVAL. Where poll is
    // refused, all three count as open, as they nearly always are.
    std::array<pollfd, 3> standard{
        {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (poll(standard.data(), standard.size(), 0) < 0) {
        return;
    }
    for (const pollfd& descriptor : standard) {
        const int fd = descriptor.fd;
        if ((descriptor.revents & POLLNVAL) == 0) {
            continue;
        }
        if (fd == STDOUT_FILENO) {
            drop_output_lines();
        }
        // Takes the lowest free number, which is fd: the lower ones are open by now. Where this
        // is refused (the descriptor limit, ENFILE, ENOMEM), the number stays free, and no file
        // that the program opens takes it all the same (open_fd), so a closed descriptor is
        // never a failure.
        static_cast<void>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
}

namespace {

template <typename Failure>
[[noreturn]] void write_and_exit(const Failure& failure) noexcept {
    try {
        write_all(STDERR_FILENO, for_standard_error(diagnostic(failure)));
    } catch (...) {
        // Standard error is gone too, or memory: the exit status is all that is left to tell.
    }
    std::_Exit(failure_status);
}

}  // namespace

void fail(const std::exception_ptr& failure) noexcept {
    write_and_exit(failure);
}

void fail(const error& failure) noexcept {
    write_and_exit(failure);
}

}  // namespace flarepin
