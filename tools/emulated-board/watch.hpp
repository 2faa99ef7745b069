#pragma once
// flarepin-observe's watch, apart from the registers and the clock, so that the host's tests can
// drive it: the pin sampled every millisecond, each change told, and with the lines that arrive
// on an input, each told before the pin's state in the sample after which it was read, on the
// same clock. A program writes a line before the switch it announces, so every line written
// before a switch that a sample sees is in the input by then.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace flarepin::observe {

// What a sample of the pin gives.
struct pin_state {
    const char* function;
    const char* level;
};

inline std::string state_text(const char* function, const char* level) {
    return std::string("function=") + function + " level=" + level;
}

// Samples the pin (sample()) until now() reaches end, in milliseconds, waiting a millisecond
// between samples; reports "<ms> function=<f> level=<l>" at the start and at every change, with
// " gap=<ms>" after one seen more than 2 ms after the sample before it, and, where input is a
// descriptor (not -1), "<ms> line <text>" for each line read from it.
template <typename Sample, typename Now, typename Report>
void watch_pin(Sample sample, int input, long long end, Now now, Report report) {
    const char* last_function = nullptr;
    const char* last_level = nullptr;
    std::string pending;
    pollfd lines{input, POLLIN, 0};
    // The lines that have come in full, each stamped t.
    const auto take_lines = [&](long long t) {
        while (lines.fd >= 0 && poll(&lines, 1, 0) > 0) {
            char chunk[256];
            const ssize_t got = read(lines.fd, chunk, sizeof chunk);
            if (got <= 0) {
                lines.fd = -1;  // the writer is gone: poll just sleeps from now on
                break;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            report(std::to_string(t) + " line " + pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    };
    long long sampled = now();
    for (long long t = sampled; t < end; sampled = t, t = now()) {
        const pin_state state = sample();
        take_lines(t);
        if (state.function != last_function || state.level != last_level) {
            // Held off between two samples (an emulated CPU the host did not run), the watcher
            // does not know when in the gap the change came: it says how long it was.
            const long long gap = t - sampled;
            report(std::to_string(t) + " " + state_text(state.function, state.level) +
                   (last_function != nullptr && gap > 2 ? " gap=" + std::to_string(gap) : ""));
            last_function = state.function;
            last_level = state.level;
        }
        // Waiting on the lines doubles as the millisecond's sleep; what comes is taken at the
        // next sample.
        poll(&lines, 1, 1);
    }
}

}  // namespace flarepin::observe
