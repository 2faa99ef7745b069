#pragma once

#include <chrono>

namespace flarepin {

// Blocks the calling thread for at least duration. A signal does not cut the wait short: it goes
// on until the full time has passed on the monotonic clock.
void wait(std::chrono::nanoseconds duration);

// Blocks the calling thread for ever without using the processor.
[[noreturn]] void wait_forever();

}  // namespace flarepin
