#include "flarepin/wait.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child.hpp"
#include "eventually.hpp"
#include "flarepin/error.hpp"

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

// The blink activity's wait: it ends at its deadline, at once where the word has changed
// already, and when woken.
TEST(wait_on, ends_at_the_deadline_at_a_change_or_when_woken) {
    std::atomic<std::uint32_t> word{1};
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_on(word, 1, monotonic_deadline(std::chrono::milliseconds(50))));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // A deadline far off: only the word's change or the wake can end these.
    const timespec later = monotonic_deadline(std::chrono::seconds(60));
    EXPECT_FALSE(wait_on(word, 0, later)) << "the word holds 1, not the 0 waited on";

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        word.store(0);
        wake_all(word);
    });
    start = std::chrono::steady_clock::now();
    while (word.load() == 1) {
        EXPECT_FALSE(wait_on(word, 1, later));
    }
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace flarepin::testing

namespace flarepin::testing {
namespace {

#if defined(__x86_64__)
// A child that refuses itself the given system calls with EPERM, as a seccomp filter of a
// container or a unit can, then waits for ever: it ends with 101 when wait_forever throws.
pid_t waiting_child(const std::vector<long>& refused) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    if (!refuse_system_calls(refused, EPERM)) {
        _exit(2);
    }
    try {
        wait_forever();
    } catch (const error&) {
        _exit(101);
    }
    _exit(0);
}
#endif

// What body says in a child that is refused calls with errnum.
std::string said_under_filter(const std::vector<long>& calls, int errnum,
                              const std::function<std::string()>& body) {
    return said_by_child(
        [&] { return refuse_system_calls(calls, errnum) ? body() : std::string("no filter"); });
}

// What body throws there: the error's text and hint, or "returned" where it does not throw.
std::string failure_under_filter(const std::vector<long>& calls, int errnum,
                                 const std::function<void()>& body) {
    return said_under_filter(calls, errnum, [&]() -> std::string {
        try {
            body();
        } catch (const error& failure) {
            return std::string(failure.what()) + "\n" + failure.hint();
        }
        return "returned";
    });
}

// A wait whose system call is refused ends in an error naming the call, where it would
// otherwise return at once and let its caller spin; the hint names the filter where the error
// is a refusal's.
TEST(wait, refused_fails_naming_the_call_rather_than_return_early) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "under qemu-user a seccomp filter would judge the emulator's own calls";
    }
    struct row {
        const char* name;
        long call;
        int errnum;
        std::function<void()> body;
        const char* text;
        bool hinted;
    };
    const auto one_second = [] { wait(std::chrono::seconds(1)); };
    const row rows[] = {
        {"sleep, EPERM", __NR_clock_nanosleep, EPERM, one_second,
         "cannot wait: clock_nanosleep() failed: Operation not permitted (os error 1)", true},
        // a seccomp default that answers ENOSYS, as runtimes older than a call do
        {"sleep, ENOSYS", __NR_clock_nanosleep, ENOSYS, one_second,
         "cannot wait: clock_nanosleep() failed: Function not implemented (os error 38)", true},
        {"sleep, EINVAL", __NR_clock_nanosleep, EINVAL, one_second,
         "cannot wait: clock_nanosleep() failed: Invalid argument (os error 22)", false},
    };
    for (const row& r : rows) {
        const std::string said = failure_under_filter({r.call}, r.errnum, r.body);
        EXPECT_TRUE(said.starts_with(std::string(r.text) + "\n")) << r.name << ": " << said;
        EXPECT_EQ(said.find("seccomp filter") != std::string::npos, r.hinted)
            << r.name << ": " << said;
    }
}

// Given, not thrown: where futex is refused, the C library aborts at the first exception.
TEST(futex_refusal, names_the_refused_call_and_its_error) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "under qemu-user a seccomp filter would judge the emulator's own calls";
    }
    const auto refusal = [] {
        const auto refused = futex_refusal();
        return refused ? std::string(refused->what()) + "\n" + refused->hint() : "none";
    };
    for (const auto& [errnum, text, hinted] :
         {std::tuple{EPERM, "cannot wait: futex() failed: Operation not permitted (os error 1)",
                     true},
          std::tuple{ENOSYS, "cannot wait: futex() failed: Function not implemented (os error 38)",
                     true},
          std::tuple{EINVAL, "cannot wait: futex() failed: Invalid argument (os error 22)",
                     false}}) {
        const std::string said = said_under_filter({__NR_futex}, errnum, refusal);
        EXPECT_TRUE(said.starts_with(std::string(text) + "\n")) << said;
        EXPECT_EQ(said.find("seccomp filter") != std::string::npos, hinted) << said;
    }
    EXPECT_EQ(said_under_filter({}, EPERM, refusal), "none");
}

// pause() refused: the wait goes on blocked, in long sleeps, never spinning; both refused: it
// ends with a failure instead.
TEST(wait_forever, blocks_where_pause_is_refused_and_ends_where_sleeping_is_too) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "under qemu-user a seccomp filter would judge the emulator's own calls";
#else
    const pid_t blocked = waiting_child({__NR_pause, __NR_ppoll});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(blocked, &status, WNOHANG), 0) << "the wait ended";
    EXPECT_LT(cpu_time_of(blocked), std::chrono::milliseconds(100)) << "the wait spins";
    kill(blocked, SIGKILL);
    waitpid(blocked, &status, 0);

    const pid_t refused =
        waiting_child({__NR_pause, __NR_ppoll, __NR_clock_nanosleep, __NR_nanosleep});
    const bool ended = eventually([&] { return waitpid(refused, &status, WNOHANG) == refused; },
                                  std::chrono::seconds(3));
    if (!ended) {
        kill(refused, SIGKILL);
        waitpid(refused, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 101) << "status " << status;
#endif
}

}  // namespace
}  // namespace flarepin::testing
