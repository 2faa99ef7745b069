#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include "fixture_root.hpp"

namespace flarepin::testing {
namespace {

// On a C library whose minimum stack is above the size asked for (AArch64's 128 KiB against
// 64 KiB), a thread that asks for less is never started.
TEST(small_thread, starts_with_a_stack_of_the_size_it_names_never_below_the_minimum) {
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    ASSERT_GT(minimum, 0);
    EXPECT_GE(small_thread::stack_size(), static_cast<std::size_t>(minimum));
    EXPECT_GE(small_thread::stack_size(), small_thread::wanted_stack_size);

    std::atomic<std::size_t> seen{0};
    small_thread thread([&seen] {
        pthread_attr_t attributes;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        seen = size;
    });
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    // Its own small stack, not one that follows RLIMIT_STACK.
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer adds room of its own to every thread's stack.
    EXPECT_GE(seen.load(), small_thread::stack_size());
#else
    EXPECT_EQ(seen.load(), small_thread::stack_size());
#endif
}

// EAGAIN from a thread's start names the pids cgroup that is at its limit, the process's own or
// one above it, in cgroup v2 or v1's pids hierarchy; where none is, the process limits.
TEST(thread_start_hint, names_the_pids_cgroup_at_its_limit_else_the_process_limits) {
    const std::string v2 = "0::/system.slice/docker-1f.scope\n";
    const std::string scope = "sys/fs/cgroup/system.slice/docker-1f.scope";
    const std::string ulimit = "a limit is reached: the user's processes and threads (ulimit -u)";
    const struct {
        const char* name;
        tree files;
        std::string hint;  // its start
    } cases[] = {
        {"docker run --pids-limit 5",
         {{"proc/self/cgroup", v2}, {scope + "/pids.max", "5\n"}, {scope + "/pids.current", "5\n"}},
         "the pids cgroup " + scope +
             " has reached its limit of 5 processes and threads (its "
             "pids.max): raise it (docker or podman run --pids-limit, a unit's TasksMax=)"},
        {"a slice's TasksMax= above the scope",
         {{"proc/self/cgroup", v2},
          {scope + "/pids.max", "max\n"},
          {scope + "/pids.current", "3\n"},
          {"sys/fs/cgroup/system.slice/pids.max", "3\n"},
          {"sys/fs/cgroup/system.slice/pids.current", "3\n"}},
         "the pids cgroup sys/fs/cgroup/system.slice has reached its limit of 3"},
        {"cgroup v1's pids hierarchy",
         {{"proc/self/cgroup", "9:memory:/x\n8:pids:/x\n0::/\n"},
          {"sys/fs/cgroup/pids/x/pids.max", "2\n"},
          {"sys/fs/cgroup/pids/x/pids.current", "2\n"},
          {"sys/fs/cgroup/memory/x/pids.max", "1\n"},
          {"sys/fs/cgroup/memory/x/pids.current", "9\n"}},
         "the pids cgroup sys/fs/cgroup/pids/x has reached its limit of 2"},
        {"a limit not reached",
         {{"proc/self/cgroup", v2}, {scope + "/pids.max", "5\n"}, {scope + "/pids.current", "4\n"}},
         ulimit},
        {"no limit",
         {{"proc/self/cgroup", v2},
          {scope + "/pids.max", "max\n"},
          {scope + "/pids.current", "4\n"}},
         ulimit},
        {"no cgroup to read", {}, ulimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture_root root(c.files);
        const std::string hint = thread_start_hint(EAGAIN, root.path());
        const std::string expected = c.hint.starts_with("the pids cgroup ")
                                         ? "the pids cgroup " + (root / c.hint.substr(16))
                                         : c.hint;
        EXPECT_TRUE(hint.starts_with(expected)) << hint;
    }
    EXPECT_EQ(thread_start_hint(ENOMEM, "/"), "");
}

}  // namespace
}  // namespace flarepin::testing
