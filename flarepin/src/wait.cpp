#include "flarepin/wait.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace flarepin {

[[gnu::hot]] void wait(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) {
        return;
    }
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec left{static_cast<time_t>(whole.count()),
                  static_cast<long>((duration - whole).count())};
    // A relative sleep needs no reading of the clock first, which where the vDSO can't read it
    // (a BCM2835 has no timer it can use) is a system call of its own; an interrupted one is
    // resumed for the time the kernel says remains.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

void wait_forever() {
    for (;;) {
        pause();
    }
}

}  // namespace flarepin
