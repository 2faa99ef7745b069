// The emulated board's watcher, which the demo and the system cases read: a line that the
// program wrote before its switch is told before it, on the same clock, however the two fall
// between the watcher's samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "watch.hpp"

namespace flarepin::testing {
namespace {

using observe::pin_state;

struct watched {
    std::vector<std::string> told;
};

// A program on the other end of a pipe, which at the sample given writes its line and then
// switches the pin, both between the watcher's last wait and that sample: the order the race
// of a real board gives one time in a few.
watched watch_a_switch(int switch_at) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    watched result;
    int samples = 0;
    long long clock = 0;
    observe::watch_pin(
        [&] {
            if (++samples == switch_at) {
                EXPECT_EQ(write(pipe_ends[1], "on\n", 3), 3);
            }
            return pin_state{"output", samples >= switch_at ? "high" : "low"};
        },
        pipe_ends[0], 6, [&] { return clock++; },
        [&](const std::string& line) { result.told.push_back(line); });
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return result;
}

TEST(observe_watch, tells_a_line_before_the_switch_it_announces_on_the_same_clock) {
    for (const int switch_at : {1, 3}) {
        SCOPED_TRACE(switch_at);
        const auto w = watch_a_switch(switch_at);
        std::vector<std::string> expected;
        const std::string at = std::to_string(switch_at - 1);
        if (switch_at > 1) {
            expected.push_back("0 function=output level=low");
        }
        expected.push_back(at + " line on");
        expected.push_back(at + " function=output level=high");
        EXPECT_EQ(w.told, expected);
    }
}

// A sample held off for more than 2 ms says how long it waited, since the change came within it.
TEST(observe_watch, says_the_gap_before_a_late_sample) {
    int samples = 0;
    long long clock = 0;
    std::vector<std::string> told;
    observe::watch_pin(
        [&] {
            return pin_state{"output", ++samples >= 3 ? "high" : "low"};
        },
        -1, 20, [&] { return clock += (samples == 2 ? 5 : 1); },
        [&](const std::string& line) { told.push_back(line); });
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told[1], "7 function=output level=high gap=5");
}

}  // namespace
}  // namespace flarepin::testing
