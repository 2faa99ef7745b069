// flarepin-loop as a user runs it, on the simulated GPIO block.
#include <sys/syscall.h>
#include <algorithm>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "gpio/board.hpp"
#include "program_run.hpp"

namespace flarepin::testing {
namespace {

using loop_run = program_run;

TEST_F(loop_run, announces_each_switch_and_blinks_once_a_second) {
    child program = start(FLAREPIN_LOOP_SIM, {}, pin2_alt0);
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        const auto line = program.read_line(3s);
        ASSERT_TRUE(line) << "line " << i << " missing";
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"on", "off", "on", "off"}));
    ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() == 4; }, 1s));
    program.kill(SIGKILL);
    ASSERT_TRUE(program.wait(2s));

    const auto accesses = log();
    EXPECT_EQ(accesses.forbidden(), std::vector<std::string>{});
    EXPECT_EQ(accesses.function_writes(pin), codes({function::output}));
    EXPECT_EQ(accesses.levels(pin).front(), low) << "each switch starts with stop's low";
    expect_blinking(accesses.transitions(pin, low), 4);
    EXPECT_EQ(program.stderr_text(), "");
}

// Its waits end when due: the kernel's default timer slack would let each run up to 50 us late.
TEST_F(loop_run, waits_with_the_finest_timer_slack) {
    child program = start(FLAREPIN_LOOP_SIM, {}, pin2_alt0);
    ASSERT_TRUE(program.read_line(3s));
    std::ifstream file("/proc/" + std::to_string(program.pid()) + "/timerslack_ns");
    std::string slack;
    file >> slack;
    EXPECT_EQ(slack, "1");
}

TEST_F(loop_run, writes_each_line_before_its_switch) {
    // Standard output shares the block's log file, so lines and register accesses are in one
    // order there.
    child program = start(FLAREPIN_LOOP_SIM, {.out = child_stdout::append, .out_path = log_path});
    // The fourth line and the drive after it: a kill that landed between the two would cut the
    // story short, whatever the program did.
    ASSERT_TRUE(eventually(
        [&] {
            const auto accesses = log();
            return accesses.lines().size() >= 4 && accesses.drives(pin).size() >= 7;
        },
        5s));
    program.kill(SIGKILL);
    ASSERT_TRUE(program.wait(2s));
    const auto accesses = log();
    // What happened to pin 2, in order: a line, or a drive.
    std::vector<std::string> story;
    for (const auto& a : accesses.entries()) {
        if (a.op == access::kind::line) {
            story.push_back(a.text);
        } else if (const auto to = sim_bcm2835().drive_in(a, pin)) {
            story.emplace_back(*to == high ? "high" : "low");
        }
    }
    story.resize(std::min<std::size_t>(story.size(), 11));
    EXPECT_EQ(story, (std::vector<std::string>{"on", "low", "high", "off", "low", "low", "on",
                                               "low", "high", "off", "low"}));
}

TEST_F(loop_run, started_high_goes_low_for_an_instant_then_high) {
    child program = start(FLAREPIN_LOOP_SIM, {}, pin2_output, 0x4);
    ASSERT_EQ(program.read_line(3s), "on");
    ASSERT_TRUE(eventually([&] { return log().drives(pin).size() >= 2; }, 3s));
    const auto accesses = log();
    EXPECT_EQ(accesses.levels(pin)[0], low);
    EXPECT_EQ(accesses.levels(pin)[1], high);
    EXPECT_TRUE(accesses.function_writes(pin).empty()) << "already an output";
}

TEST_F(loop_run, killed_while_lit_leaves_the_pin_an_output_driven_high) {
    child program = start(FLAREPIN_LOOP_SIM, {}, pin2_alt0);
    expect_killed_at(program, 1, SIGINT, high);
}

// docker stop, Ctrl-C and a hangup end it in a container without an init of its own too.
TEST_F(loop_run, as_pid_1_of_a_namespace_ends_on_each_signal_that_ends_it_elsewhere) {
    expect_init_ended_by_signals(FLAREPIN_LOOP_SIM);
}

TEST_F(loop_run, closed_stdout_keeps_the_led_switching) {
    // Were standard output left closed, the log file would take its number and receive the
    // lines.
    child program = start(FLAREPIN_LOOP_SIM, {.out = child_stdout::closed, .close_stdin = true});
    ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() >= 3; }, 5s));
    program.kill(SIGKILL);
    ASSERT_TRUE(program.wait(2s));
    const auto accesses = log();
    EXPECT_EQ(accesses.lines(), std::vector<std::string>{});
    EXPECT_EQ(accesses.forbidden(), std::vector<std::string>{});
    expect_blinking(accesses.transitions(pin, low), 3);
    EXPECT_EQ(program.stderr_text(), "");
}

TEST_F(loop_run, reader_gone_ends_with_the_message_and_the_former_function_back) {
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "with call trace" : "without call trace");
        child_options options;
        if (trace) {
            options.env.push_back("FLAREPIN_BACKTRACE=1");
        }
        child program = start(FLAREPIN_LOOP_SIM, options, pin2_alt0);
        ASSERT_EQ(program.read_line(3s), "on");
        program.close_output();
        const auto end = program.wait(4s);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->exited);
        EXPECT_EQ(end->code, 101);

        const std::string err = program.stderr_text();
        EXPECT_TRUE(err.starts_with(
            "thread 'main' failed (output failed) at flarepin/src/process/console.cpp:"))
            << err;
        EXPECT_NE(err.find(":\nfailed printing to stdout: Broken pipe (os error 32)\n"),
                  std::string::npos)
            << err;
        if (trace) {
            EXPECT_NE(err.find("call trace:\n"), std::string::npos) << err;
            // Frames keep their function names where the binary exports them.
            EXPECT_NE(err.find(": main+0x"), std::string::npos) << err;
        } else {
            EXPECT_TRUE(err.ends_with(
                "note: run with FLAREPIN_BACKTRACE=1 in the environment to print a call trace\n"))
                << err;
        }

        const auto accesses = log();
        EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
        EXPECT_EQ(accesses.forbidden(), std::vector<std::string>{});
    }
}

// Taken once "on" has lit the LED (stop's drive low, then high): "off" sees it.
TEST_F(loop_run, a_pin_made_an_input_ends_it_at_the_next_switch_and_is_left_an_input) {
    expect_taken_as_input(FLAREPIN_LOOP_SIM, "main", {"on", "off"});
}

// A sleep that a seccomp filter refuses ends the program after its first switch, with the call
// named and the former function back, rather than switching as fast as the processor goes.
TEST_F(loop_run, a_refused_sleep_ends_with_the_message_and_the_former_function_back) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "the filter would judge qemu-user's calls";
    }
    child program = start(FLAREPIN_LOOP_SIM, {.refused_calls = {__NR_clock_nanosleep}}, pin2_alt0);
    ASSERT_EQ(program.read_line(3s), "on");
    const std::string err = failure_of(program);
    EXPECT_TRUE(err.starts_with("thread 'main' failed (os error) at flarepin/src/base/wait.cpp:"))
        << err;
    EXPECT_EQ(line_of(err, 1),
              "cannot wait: clock_nanosleep() failed: Operation not permitted (os error 1)");
    EXPECT_TRUE(line_of(err, 2).starts_with("hint: a seccomp filter")) << err;
    const auto accesses = log();
    EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
    EXPECT_EQ(accesses.levels(pin), (std::vector{low, high}));
}

// A standard output that is open but can't take the line is a write failure like any other.
TEST_F(loop_run, stdout_that_refuses_the_line_ends_with_the_message_and_the_former_function_back) {
    const std::string full = log_path + ".out";
    struct row {
        child_options options;
        std::string text;
    };
    for (const row& r : {
             // flarepin-loop 1</etc/passwd
             row{{.out = child_stdout::read_only, .out_path = "/etc/passwd"},
                 "failed printing to stdout: Bad file descriptor (os error 9)"},
             // a file at the size limit: SIGXFSZ must not end the program unannounced
             row{{.out = child_stdout::append, .out_path = full, .file_size_limit = 1ul << 20},
                 "failed printing to stdout: File too large (os error 27)"},
         }) {
        SCOPED_TRACE(r.text);
        {
            std::ofstream(full, std::ios::binary).close();
            std::filesystem::resize_file(full, 1ul << 20);
        }
        child program = start(FLAREPIN_LOOP_SIM, r.options, pin2_alt0);
        const std::string err = failure_of(program);
        EXPECT_TRUE(err.starts_with(
            "thread 'main' failed (output failed) at flarepin/src/process/console.cpp:"))
            << err;
        EXPECT_EQ(line_of(err, 1), r.text) << err;
        const auto accesses = log();
        EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
        EXPECT_TRUE(accesses.drives(pin).empty()) << "the line comes before the switch";
    }
    std::filesystem::remove(full);
}

TEST_F(loop_run, creation_failure_writes_nothing_to_stdout) {
    child program = start(FLAREPIN_LOOP_SIM, {.env = {"FLAREPIN_SIM_FAIL=permission"}});
    const std::string err = failure_of(program);
    EXPECT_NE(err.find("(permission denied)"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open /dev/gpiomem: Permission denied (os error 13)"),
              std::string::npos)
        << err;
}

TEST_F(loop_run, real_program_off_a_raspberry_pi_names_the_board_problem) {
    try {
        detect_board("/");
        GTEST_SKIP() << "this machine is a Raspberry Pi: the real program would drive its GPIO 2";
    } catch (const error&) {
        // not a board: the real program must stop at detection
    }
    child program = start(FLAREPIN_LOOP, {});
    const std::string err = failure_of(program);
    EXPECT_TRUE(
        err.starts_with("thread 'main' failed (unknown board) at flarepin/src/gpio/board.cpp:"))
        << err;
    EXPECT_NE(err.find("not a Raspberry Pi whose GPIO this program knows (read: "),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace flarepin::testing
