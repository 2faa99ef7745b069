#include "flarepin/wait.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <thread>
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

}  // namespace
}  // namespace flarepin::testing

namespace flarepin::testing {
namespace {

#if defined(__x86_64__)
// A child that refuses itself the given system calls with EPERM, as a seccomp filter of a
// container or a unit can, then waits for ever: it ends with 101 when wait_forever throws.
pid_t waiting_child(std::initializer_list<long> refused) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long nr : refused) {
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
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
