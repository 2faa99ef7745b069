#include "flarepin/wait.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "flarepin/error.hpp"

namespace flarepin {
namespace {

// What to do where a system call of a wait is refused: in practice a seccomp filter, the
// container's or the unit's, whose rules are older than the calls.
std::string refused_call_hint(int failed, const std::string& call) {
    if (failed != EPERM && failed != ENOSYS) {
        return {};
    }
    std::string hint = "a seccomp filter (a container's or a systemd unit's) refuses " + call +
                       ": allow it in that filter";
    if (call.ends_with("64")) {
        hint +=
            "; on a 32-bit system, a runtime older than the 64-bit time calls "
            "(clock_gettime64, clock_nanosleep_time64, futex_time64) refuses them all: "
            "update it";
    }
    return hint;
}

// The call that runs, by the name a seccomp filter gives it.
constexpr const char* time_call(const char* call, const char* call_time64) {
    return sizeof(long) == 4 ? call_time64 : call;
}

#if defined(SYS_clock_nanosleep_time64) || defined(SYS_futex_time64)
// The time as the _time64 system calls of a 32-bit system take it. glibc's own wrappers make the
// old 32-bit call whenever the time fits in 32 bits, so this file makes the _time64 calls itself.
struct time64 {
    std::int64_t tv_sec;
    std::int64_t tv_nsec;
};
#endif

// A relative sleep on the monotonic clock; what is left of it, after a signal, back in left.
// Gives 0 or the error number.
int sleep_for(timespec& left) noexcept {
#ifdef SYS_clock_nanosleep_time64
    time64 wanted{left.tv_sec, left.tv_nsec};
    if (syscall(SYS_clock_nanosleep_time64, CLOCK_MONOTONIC, 0, &wanted, &wanted) == 0) {
        return 0;
    }
    left.tv_sec = static_cast<time_t>(wanted.tv_sec);
    left.tv_nsec = static_cast<long>(wanted.tv_nsec);
    return errno;
#else
    return clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left);
#endif
}

}  // namespace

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
    int failed = 0;
    while ((failed = sleep_for(left)) == EINTR) {
    }
    if (failed != 0) [[unlikely]] {
        throw error(
            error_kind::os_error, "cannot wait: clock_nanosleep() failed: " + os_error_text(failed),
            refused_call_hint(failed, time_call("clock_nanosleep", "clock_nanosleep_time64")));
    }
}

timespec monotonic_deadline(std::chrono::nanoseconds duration) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) [[unlikely]] {
        const int failed = errno;
        throw error(error_kind::os_error,
                    "cannot read the clock: clock_gettime() failed: " + os_error_text(failed),
                    refused_call_hint(failed, time_call("clock_gettime", "clock_gettime64")));
    }
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    now.tv_sec += static_cast<time_t>(whole.count());
    now.tv_nsec += static_cast<long>((duration - whole).count());
    if (now.tv_nsec >= 1'000'000'000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1'000'000'000L;
    }
    return now;
}

[[gnu::hot]] bool wait_on(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                          const timespec& deadline) {
    // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock.
#ifdef SYS_futex_time64
    const time64 until{deadline.tv_sec, deadline.tv_nsec};
    const long result = syscall(SYS_futex_time64, &word, FUTEX_WAIT_BITSET_PRIVATE, expected,
                                &until, nullptr, FUTEX_BITSET_MATCH_ANY);
#else
    const long result = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, expected, &deadline,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
#endif
    if (result == 0) {
        return false;
    }
    const int failed = errno;
    if (failed == ETIMEDOUT) {
        return true;
    }
    if (failed == EAGAIN || failed == EINTR) {  // the word changed first, or a signal came
        return false;
    }
    throw error(error_kind::os_error, "cannot wait: futex() failed: " + os_error_text(failed),
                refused_call_hint(failed, time_call("futex", "futex_time64")));
}

void wake_all(std::atomic<std::uint32_t>& word) noexcept {
    // FUTEX_WAKE fails only for a bad address, which this is not.
    static_cast<void>(syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0));
}

std::optional<error> futex_refusal() {
    // The calls a wait of the C library makes: FUTEX_WAIT_BITSET, here with a value that does
    // not match, which the kernel answers with EAGAIN at once, and FUTEX_WAKE. They take no
    // time, so on a 32-bit system the C library makes the futex call, not futex_time64, which
    // wait_on() makes later.
    std::uint32_t word = 0;
    const bool waits = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, 1U, nullptr, nullptr,
                               FUTEX_BITSET_MATCH_ANY) == 0 ||
                       errno == EAGAIN;
    if (waits && syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) != -1) {
        return std::nullopt;
    }
    const int failed = errno;
    return error(error_kind::os_error, "cannot wait: futex() failed: " + os_error_text(failed),
                 refused_call_hint(failed, "futex"));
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
            timespec left = hour;
            const int failed = sleep_for(left);
            if (failed != 0 && failed != EINTR) {
                throw error(error_kind::os_error,
                            "cannot wait: pause() failed: " + os_error_text(refused) +
                                ", and clock_nanosleep() failed: " + os_error_text(failed));
            }
        }
    }
}

}  // namespace flarepin
