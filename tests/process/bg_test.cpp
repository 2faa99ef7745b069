// flarepin-bg as a user runs it, on the simulated GPIO block.
#include <sys/syscall.h>

#include <csignal>

#include "program_run.hpp"

namespace flarepin::testing {
namespace {

using bg_run = program_run;

TEST_F(bg_run, blinks_silently_a_second_on_a_second_off_without_using_the_processor) {
    child program = start(FLAREPIN_BG_SIM, {}, pin2_alt0, 0x4);
    ASSERT_TRUE(eventually([&] { return log().transitions(pin, high).size() >= 5; }, 8s));
    const auto cpu = program.cpu_time();
    program.kill(SIGKILL);
    ASSERT_TRUE(program.wait(2s));

    const auto accesses = log();
    EXPECT_EQ(accesses.forbidden(), std::vector<std::string>{});
    EXPECT_EQ(accesses.function_writes(pin), codes({function::output}));
    // Started high: blink's stop takes the pin low, then the activity lights it.
    const auto changes = accesses.transitions(pin, high);
    ASSERT_EQ(changes.front().to, low);
    EXPECT_LT(changes[1].at - changes[0].at, 100ms) << "the activity was slow to start";
    expect_blinking({changes.begin() + 1, changes.end()}, 4);
    // Four seconds of blinking is four drives; anything near a tick means a busy loop.
    EXPECT_LT(cpu, 50ms);
    EXPECT_EQ(program.read_rest(100ms), "");
    EXPECT_EQ(program.stderr_text(), "");
}

TEST_F(bg_run, killed_while_dark_or_lit_leaves_the_pin_an_output_at_its_level) {
    for (const auto& [changes, left] : {std::pair{2U, low}, std::pair{3U, high}}) {
        SCOPED_TRACE(left == high ? "lit" : "dark");
        child program = start(FLAREPIN_BG_SIM, {}, pin2_alt0);
        expect_killed_at(program, changes, SIGTERM, left);
    }
}

TEST_F(bg_run, refused_by_the_device_writes_the_message_naming_it) {
    child program = start(FLAREPIN_BG_SIM, {.env = {"FLAREPIN_SIM_FAIL=permission"}});
    const std::string err = failure_of(program);
    EXPECT_TRUE(err.starts_with("thread 'main' failed (permission denied) at ")) << err;
    EXPECT_NE(err.find("cannot open /dev/gpiomem: Permission denied (os error 13)"),
              std::string::npos)
        << err;
    EXPECT_TRUE(log().entries().empty()) << "nothing may be touched";
}

// The activity's stack is small and of its own size: a large stack limit under a tight address
// space, which a thread sized by the stack limit can't have, changes nothing.
TEST_F(bg_run, blinks_under_a_huge_stack_limit_and_a_tight_address_space) {
    child program = start(
        FLAREPIN_BG_SIM, {.address_space_limit = 192ul << 20, .stack_limit = 1ul << 30}, pin2_alt0);
    ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() >= 2; }, 4s))
        << program.stderr_text();
    EXPECT_EQ(program.stderr_text(), "");
}

// Where futex is refused, the C library would abort at the activity's first wait, or at the
// first exception: the program ends at its start instead, with the call named, before it
// touches the pin.
TEST_F(bg_run, refused_futex_ends_at_the_start_with_the_message_and_nothing_touched) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "the filter would judge qemu-user's calls";
    }
    child program = start(FLAREPIN_BG_SIM, {.refused_calls = {__NR_futex}}, pin2_alt0);
    const std::string err = failure_of(program);
    EXPECT_TRUE(err.starts_with("thread 'main' failed (os error) at flarepin/src/wait.cpp:"))
        << err;
    EXPECT_EQ(line_of(err, 1), "cannot wait: futex() failed: Operation not permitted (os error 1)");
    EXPECT_TRUE(log().entries().empty()) << "nothing may be touched";
}

TEST_F(bg_run, thread_that_cannot_start_ends_with_the_message_and_the_former_function_back) {
    // One process for the user, which this one is already.
    child program = start(FLAREPIN_BG_SIM, {.process_limit = 1}, pin2_alt0);
    const std::string err = failure_of(program);
    EXPECT_TRUE(
        err.starts_with("thread 'main' failed (thread start failed) at flarepin/src/led.cpp:"))
        << err;
    EXPECT_NE(err.find(":\nfailed to spawn thread: Resource temporarily unavailable (os error 11)\n"
                       "hint: a limit is reached: the user's processes and threads (ulimit -u)"),
              std::string::npos)
        << err;
    const auto accesses = log();
    EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
    EXPECT_EQ(accesses.levels(pin), (std::vector{low})) << "only blink's stop may drive";
}

}  // namespace
}  // namespace flarepin::testing
