#pragma once

#include <chrono>
#include <ctime>

namespace flarepin {

// Blocks the calling thread for at least duration. A signal does not cut the wait short: it goes
// on until the full time has passed on the monotonic clock.
void wait(std::chrono::nanoseconds duration);

// The time on the monotonic clock duration from now, for waits until a deadline. Read with the
// 64-bit time call: the C++ library's steady_clock reads the 32-bit one on 32-bit ARM, whose
// seconds overflow once the clock is past 2^31 s (a time namespace, or 68 years of uptime).
timespec monotonic_deadline(std::chrono::nanoseconds duration) noexcept;

// Blocks the calling thread for ever without using the processor. Where pause() is refused (a
// seccomp filter), it sleeps in long steps instead; where that is refused too, it throws error
// os_error rather than spin.
[[noreturn]] void wait_forever();

}  // namespace flarepin
