// flarepin-bg as a user runs it, on the simulated GPIO block.
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "notify_socket.hpp"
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

// docker stop ends it in a container without an init of its own too, whichever of its threads
// the signal reaches.
TEST_F(bg_run, as_pid_1_of_a_namespace_ends_on_each_signal_that_ends_it_elsewhere) {
    expect_init_ended_by_signals(FLAREPIN_BG_SIM);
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
// touches the pin. The program is static, as shipped (tests/CMakeLists.txt says why).
TEST_F(bg_run, refused_futex_ends_at_the_start_with_the_message_and_nothing_touched) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "the filter would judge qemu-user's calls";
    }
    child program = start(FLAREPIN_BG_SIM_STATIC, {.refused_calls = {__NR_futex}}, pin2_alt0);
    const std::string err = failure_of(program);
    EXPECT_TRUE(err.starts_with("thread 'main' failed (os error) at flarepin/src/base/wait.cpp:"))
        << err;
    EXPECT_EQ(line_of(err, 1), "cannot wait: futex() failed: Operation not permitted (os error 1)");
    EXPECT_TRUE(log().entries().empty()) << "nothing may be touched";
}

TEST_F(bg_run, thread_that_cannot_start_ends_with_the_message_and_the_former_function_back) {
    // One process for the user, which this one is already.
    child program = start(FLAREPIN_BG_SIM, {.process_limit = 1}, pin2_alt0);
    const std::string err = failure_of(program);
    EXPECT_TRUE(err.starts_with(
        "thread 'main' failed (thread start failed) at flarepin/src/handle/led.cpp:"))
        << err;
    EXPECT_NE(err.find(":\nfailed to spawn thread: Resource temporarily unavailable (os error 11)\n"
                       "hint: a limit is reached: the user's processes and threads (ulimit -u)"),
              std::string::npos)
        << err;
    const auto accesses = log();
    EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
    EXPECT_EQ(accesses.levels(pin), (std::vector{low})) << "only blink's stop may drive";
}

// Low by blink's stop, then lit by the blink thread: the pin is taken there, and the thread's next
// switch, a second later, sees it.
TEST_F(bg_run, a_pin_made_an_input_ends_it_from_the_blink_thread_and_is_left_an_input) {
    expect_taken_as_input(FLAREPIN_BG_SIM, "<unnamed>", {});
}

// Under a service manager: ready once the pin is claimed and lit, with what it blinks; then, with
// the watchdog that systemd's WatchdogSec= sets, alive at every switch that half of its interval
// allows: each with WatchdogSec=2s, every other one with the shipped unit's 5 s; without a
// watchdog, never. That the watch comes after its drive, not before, the LED handle's unit test
// pins; here a race of microseconds would hide it.
TEST_F(bg_run, tells_the_service_manager_it_is_ready_then_alive_at_the_watchdogs_pace) {
    const struct {
        const char* usec;
        std::size_t switches_per_keep_alive;  // 0 for none
    } cases[] = {{"2000000", 1}, {"5000000", 2}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usec == nullptr ? "no watchdog" : c.usec);
        const notify_socket manager;
        child_options options{.env = {"NOTIFY_SOCKET=" + manager.name()}};
        if (c.usec != nullptr) {
            options.env.push_back(std::string("WATCHDOG_USEC=") + c.usec);
        }
        child program = start(FLAREPIN_BG_SIM, options, pin2_alt0);
        EXPECT_EQ(manager.receive(2s), std::string("READY=1\nSTATUS=blinking GPIO 2 of a "
                                                   "simulated BCM2835") +
                                           (c.usec == nullptr ? "" : "\nWATCHDOG=1"));
        EXPECT_EQ(log().levels(pin), (std::vector{low, high})) << "ready, and no first switch";
        if (c.switches_per_keep_alive == 0) {
            EXPECT_FALSE(manager.receive(2500ms)) << "a keep-alive without a watchdog";
        }
        for (std::size_t alive = 1; c.switches_per_keep_alive != 0 && alive <= 2; ++alive) {
            EXPECT_EQ(manager.receive(2500ms), "WATCHDOG=1");
            // The drive comes before its watch, so the log holds it by now.
            EXPECT_EQ(log().levels(pin).size(), 2 + (alive * c.switches_per_keep_alive))
                << "alive at another switch";
        }
        EXPECT_EQ(program.stderr_text(), "");
    }
}

// A drive that hangs stops the keep-alives, though the main thread runs on: the manager's
// watchdog then ends the service.
TEST_F(bg_run, sends_no_keep_alive_once_the_led_stops_switching) {
    const notify_socket manager;
    child program = start(FLAREPIN_BG_SIM,
                          {.env = {"NOTIFY_SOCKET=" + manager.name(), "WATCHDOG_USEC=2000000",
                                   "FLAREPIN_SIM_STALL=4"}},
                          pin2_alt0);
    EXPECT_TRUE(manager.receive(2s));              // READY=1, after drive 2
    EXPECT_EQ(manager.receive(2s), "WATCHDOG=1");  // after drive 3
    EXPECT_FALSE(manager.receive(4s)) << "alive while the LED does not switch";
    EXPECT_EQ(log().levels(pin).size(), 4U);
    EXPECT_FALSE(program.wait(0ms)) << "the stall ended the program";
}

// A manager's queue that is full when the first switch tells READY=1: it goes again at each
// switch until one arrives, so that the start completes once the manager reads.
TEST_F(bg_run, tells_a_lost_ready_again_once_the_manager_reads) {
    const notify_socket manager;
    manager.fill();
    child program =
        start(FLAREPIN_BG_SIM,
              {.env = {"NOTIFY_SOCKET=" + manager.name(), "WATCHDOG_USEC=2000000"}}, pin2_alt0);
    const std::string ready = "READY=1\nSTATUS=blinking GPIO 2 of a simulated BCM2835\nWATCHDOG=1";
    ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() >= 3; }, 4s));
    EXPECT_FALSE(manager.drain(ready)) << "the full queue took it";
    EXPECT_EQ(manager.receive(2s), ready);
    EXPECT_EQ(manager.receive(2s), "WATCHDOG=1");
    EXPECT_EQ(program.stderr_text(), "");
}

// Where NOTIFY_SOCKET is set and the system refuses the notification for good (a seccomp
// filter, a unit's RestrictAddressFamilies=), the manager would wait for READY=1 in vain and fail
// the start at its timeout, with nothing said: the program says why at once and ends, the pin
// untouched where the socket is refused, given back where the first connection or send is.
TEST_F(bg_run, ends_at_once_naming_the_call_where_the_notification_is_refused_for_good) {
    if (!filters_judge_the_program) {
        GTEST_SKIP() << "the filter would judge qemu-user's calls";
    }
    const notify_socket manager;
    const struct {
        long call;
        const char* name;
        int errnum;
        const char* text;
    } cases[] = {
        {__NR_socket, "socket", EAFNOSUPPORT,
         "Address family not supported by protocol (os error 97)"},
        {__NR_socket, "socket", EPERM, "Operation not permitted (os error 1)"},
        {__NR_connect, "connect", EPERM, "Operation not permitted (os error 1)"},
        {__NR_sendto, "sendto", EPERM, "Operation not permitted (os error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        child program = start(FLAREPIN_BG_SIM,
                              {.env = {"NOTIFY_SOCKET=" + manager.name()},
                               .refused_calls = {c.call},
                               .refused_with = c.errnum},
                              pin2_alt0);
        const std::string err = failure_of(program);
        EXPECT_TRUE(
            err.starts_with("thread 'main' failed (os error) at flarepin/src/handle/service.cpp:"))
            << err;
        EXPECT_EQ(line_of(err, 1), std::string("cannot tell the service manager how it is: ") +
                                       c.name + "() failed: " + c.text);
        EXPECT_NE(err.find("allow AF_UNIX in the unit's RestrictAddressFamilies=, and socket, "
                           "connect and sendto in its SystemCallFilter="),
                  std::string::npos)
            << err;
        const auto accesses = log();
        if (c.call == __NR_socket) {
            EXPECT_TRUE(accesses.entries().empty()) << "nothing may be touched";
        } else {
            EXPECT_EQ(accesses.function_writes(pin), codes({function::output, function::alt0}));
        }
        EXPECT_FALSE(manager.receive(0ms));
    }
}

// A socket that cannot be reached, where a manager waits for READY=1 all the same: said at once,
// while the LED blinks, then, after the bound, the start given up with the reason, so that the
// manager's restart limit ends the tries. Each case takes the bound, 20 s: they run side by side.
TEST_F(bg_run, says_at_once_a_socket_that_cannot_be_reached_and_gives_up_after_the_bound) {
    const notify_socket stream(notify_socket::kind::path, SOCK_STREAM);
    const std::string plain_file = log_path + ".plain";
    std::ofstream(plain_file) << "";
    const struct {
        std::string name;
        std::string why;
    } cases[] = {
        {"/tmp/flarepin-no-such-socket", "No such file or directory (os error 2)"},
        {plain_file, "Connection refused (os error 111)"},
        {stream.name(), "Protocol wrong type for socket (os error 91)"},
    };
    // A log of its own for each.
    const auto log_of = [&](std::size_t i) { return log_path + "." + std::to_string(i); };
    std::vector<std::unique_ptr<child>> programs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        unlink(log_of(i).c_str());
        child_options options{.env = {"NOTIFY_SOCKET=" + cases[i].name, "WATCHDOG_USEC=5000000",
                                      "FLAREPIN_SIM_LOG=" + log_of(i)}};
        programs.push_back(std::make_unique<child>(FLAREPIN_BG_SIM, options));
    }
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string warning = "warning: the service manager's socket " + cases[i].name +
                                    " cannot be reached: connect() failed: " + cases[i].why +
                                    "; trying again for 20 s\n";
        EXPECT_TRUE(eventually([&] { return programs[i]->stderr_text() == warning; }, 3s))
            << programs[i]->stderr_text();
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto end = programs[i]->wait(30s);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(end && end->exited) << "still running";
        EXPECT_EQ(end->code, 101);
        EXPECT_GE(took, 19s);
        const std::string err = programs[i]->stderr_text();
        EXPECT_EQ(line_of(err, 2),
                  "cannot tell the service manager that the service is ready: its socket " +
                      cases[i].name +
                      " could not be reached for 20 s: connect() failed: " + cases[i].why)
            << err;
        EXPECT_NE(err.find("hint: NOTIFY_SOCKET names a socket that no service manager listens "
                           "on"),
                  std::string::npos)
            << err;
        EXPECT_GE(read_access_log(log_of(i)).transitions(pin, low).size(), 18U)
            << "it did not blink meanwhile";
        unlink(log_of(i).c_str());
    }
    unlink(plain_file.c_str());
}

// Where standard error is the journal, each line of the diagnostic is marked an error, so that
// journalctl -p err shows it; the text is the same.
TEST_F(bg_run, under_the_journal_marks_each_line_of_the_diagnostic_an_error) {
    child plain = start(FLAREPIN_BG_SIM, {.env = {"FLAREPIN_SIM_FAIL=permission"}});
    const std::string text = failure_of(plain);
    child journal = start(FLAREPIN_BG_SIM,
                          {.env = {"FLAREPIN_SIM_FAIL=permission"}, .stderr_is_journal = true});
    const std::string marked = failure_of(journal);
    std::string expected;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t next = text.find('\n', start) + 1;
        expected += "<3>" + text.substr(start, next - start);
        start = next;
    }
    EXPECT_EQ(marked, expected);
    EXPECT_GE(std::count(marked.begin(), marked.end(), '\n'), 3);
}

}  // namespace
}  // namespace flarepin::testing
