#include "flarepin/wait.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>

namespace flarepin::testing {
namespace {

volatile std::sig_atomic_t alarms = 0;

void count_alarm(int) {
    alarms = alarms + 1;
}

TEST(wait, goes_on_after_a_signal_for_the_time_that_remains) {
    struct sigaction action {};
    action.sa_handler = count_alarm;  // no SA_RESTART: the signal interrupts the sleep
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // Three signals, 40 ms apart, all within the wait.
    itimerval timer{{0, 40'000}, {0, 40'000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    alarms = 0;
    const auto start = std::chrono::steady_clock::now();
    wait(std::chrono::milliseconds(150));
    const auto waited = std::chrono::steady_clock::now() - start;

    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    // ThreadSanitizer folds signals that arrive together into one.
    EXPECT_GE(alarms, 1) << "no signal came: the wait was never interrupted";
    EXPECT_GE(waited, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace flarepin::testing
