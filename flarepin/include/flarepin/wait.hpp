#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

#include "flarepin/error.hpp"

namespace flarepin {

// Blocks the calling thread for at least duration. A signal does not cut the wait short: it goes
// on until the full time has passed on the monotonic clock. Throws error os_error, "cannot wait:
// clock_nanosleep() failed: ...", where the sleep is refused (a seccomp filter), rather than
// return early and let the caller spin. On a 32-bit system the sleep is clock_nanosleep_time64,
// never the C library's choice of the 32-bit call for a time that fits in it.
void wait(std::chrono::nanoseconds duration);

// Blocks the calling thread while word holds expected, until deadline on the monotonic clock
// (monotonic_deadline) or a wake_all of the word, or for no reason at all, as a futex may: the
// caller tests its condition again. Tells whether the deadline has passed. One system call,
// futex_time64 on a 32-bit system. Throws error os_error, "cannot wait: futex() failed: ...",
// where the call is refused.
bool wait_on(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
             const timespec& deadline);
// Wakes every thread in wait_on() of word. Changes nothing where none waits.
void wake_all(std::atomic<std::uint32_t>& word) noexcept;

// The time on the monotonic clock duration from now, for waits until a deadline. Read with the
// 64-bit time call: the C++ library's steady_clock reads the 32-bit one on 32-bit ARM, whose
// seconds overflow once the clock is past 2^31 s (a time namespace, or 68 years of uptime).
// Throws error os_error, "cannot read the clock: clock_gettime() failed: ...", where the
// reading is refused, which only a system call can be (a board whose timer the vDSO can't read).
timespec monotonic_deadline(std::chrono::nanoseconds duration);

// Makes the futex calls that the C library's waits and wake-ups make (a contended lock's, a
// thread's join, the one-time set-ups of the exception unwinder among them), and gives error
// os_error, "cannot wait: futex() failed: ...", where one is refused, or nothing. The C library
// ends the process with SIGABRT where such a call fails in a way it does not expect (a seccomp
// filter's EPERM), so that under such a filter even the first exception thrown aborts: the
// error is returned, not thrown.
std::optional<error> futex_refusal();

// Blocks the calling thread for ever without using the processor. Where pause() is refused (a
// seccomp filter), it sleeps in long steps instead; where that is refused too, it throws error
// os_error rather than spin.
[[noreturn]] void wait_forever();

}  // namespace flarepin
