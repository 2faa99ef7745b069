#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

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

}  // namespace
}  // namespace flarepin::testing
