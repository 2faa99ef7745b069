#include "flarepin/wait.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "flarepin/error.hpp"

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

timespec monotonic_deadline(std::chrono::nanoseconds duration) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    now.tv_sec += static_cast<time_t>(whole.count());
    now.tv_nsec += static_cast<long>((duration - whole).count());
    if (now.tv_nsec >= 1'000'000'000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1'000'000'000L;
    }
    return now;
}

void wait_forever() {
    for (;;) {
        pause();  // returns only for a signal that was handled, or when refused
        if (errno == EINTR) {
            continue;
        }
        const int refused = errno;
        const timespec hour{3600, 0};
        for (;;) {
            const int failed = clock_nanosleep(CLOCK_MONOTONIC, 0, &hour, nullptr);
            if (failed != 0 && failed != EINTR) {
                throw error(error_kind::os_error,
                            "cannot wait: pause() failed: " + os_error_text(refused) +
                                ", and clock_nanosleep() failed: " + os_error_text(failed));
            }
        }
    }
}

}  // namespace flarepin
