#pragma once
// What the process tests of both programs share: a program started on the simulated GPIO block,
// and the rhythm its pin must keep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "access_format.hpp"
#include "child.hpp"
#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"
#include "sim_rp1.hpp"

namespace flarepin::testing {

using namespace std::chrono_literals;
using bcm2835::function;
using enum level;

constexpr unsigned pin = 2;
constexpr std::uint32_t pin2_alt0 = bcm2835::fsel_bits(pin, function::alt0);
constexpr std::uint32_t pin2_output = bcm2835::fsel_bits(pin, function::output);

std::string failure_of(child& program);
std::string line_of(const std::string& text, std::size_t index);

struct program_run : ::testing::Test {
    std::string log_path = "/tmp/flarepin-sim-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ~program_run() override { unlink(log_path.c_str()); }

    // Starts program on a simulated block with GPFSEL0 and GPLEV0 set as given.
    child start(const char* program, child_options options, std::uint32_t gpfsel0 = 0,
                std::uint32_t gplev0 = 0) {
        unlink(log_path.c_str());
        options.env.push_back("FLAREPIN_SIM_LOG=" + log_path);
        options.env.push_back("FLAREPIN_SIM_GPFSEL0=" + hex_text(gpfsel0));
        options.env.push_back("FLAREPIN_SIM_GPLEV0=" + hex_text(gplev0));
        return child(program, options);
    }
    access_log log() const { return read_access_log(log_path); }

    // Another owner makes the pin an input right after the program's second drive, as the
    // kernel's GPIO driver does for libgpiod (gpioget): on the BCM2835 the pin's function, on RP1
    // its RIO_OE bit, the function left SYS_RIO. The next switch, on thread, sees it: the program
    // ends with 101 (pin taken) naming what it found, drives the pin no more and writes nothing
    // back, so the pin is left an input. lines is what it writes to standard output meanwhile.
    void expect_taken_as_input(const char* program, const char* thread,
                               const std::vector<std::string>& lines) {
        struct family_case {
            const char* chip;
            const char* found;
        };
        for (const auto& [chip, found] :
             {family_case{"bcm2835", "been set to input"},
              family_case{"rp1", "been made an input (output enable cleared)"}}) {
            SCOPED_TRACE(chip);
            child_options options;
            options.env = {std::string("FLAREPIN_SIM_CHIP=") + chip, "FLAREPIN_SIM_TAKE=2 input"};
            child run = start(program, options, pin2_alt0);
            for (const auto& line : lines) {
                EXPECT_EQ(run.read_line(3s), line);
            }
            const std::string err = failure_of(run);
            EXPECT_TRUE(err.starts_with(std::string("thread '") + thread +
                                        "' failed (pin taken) at flarepin/src/gpio/" + chip +
                                        ".cpp:"))
                << err;
            EXPECT_EQ(line_of(err, 1), std::string("GPIO 2 is no longer an output: it has ") +
                                           found + ", so the LED no longer follows this program");
            const std::shared_ptr<const chip_rules> rules =
                std::string_view(chip) == "rp1"
                    ? std::shared_ptr<const chip_rules>(std::make_shared<sim_rp1>(rp1_pin{}))
                    : std::make_shared<sim_bcm2835>();
            const auto accesses = read_access_log(log_path, rules);
            const auto& entries = accesses.entries();
            const auto second = std::find_if(entries.begin(), entries.end(),
                                             [&, drives = 0](const access& a) mutable {
                                                 return rules->drive_in(a, pin) && ++drives == 2;
                                             });
            ASSERT_NE(second, entries.end());
            EXPECT_EQ(accesses.drives(pin).size(), 2U) << "a taken pin must not be driven";
            EXPECT_TRUE(std::none_of(std::next(second), entries.end(), [](const access& a) {
                return a.op == access::kind::write;
            })) << "the pin must be left as the other owner set it";
            EXPECT_EQ(accesses.forbidden(), std::vector<std::string>{});
        }
    }

    // Kills program with signal once the pin has changed level changes times from low: it must
    // end by that signal and leave the pin an output at level left, nothing given back.
    void expect_killed_at(child& program, std::size_t changes, int signal, level left) {
        ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() == changes; }, 4s));
        program.kill(signal);
        const auto end = program.wait(2s);
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->exited);
        EXPECT_EQ(end->code, signal);
        const auto accesses = log();
        EXPECT_EQ(accesses.function_writes(pin), codes({function::output}));
        EXPECT_EQ(accesses.transitions(pin, low).back().to, left);
    }

    // program as PID 1 of a PID namespace of its own, as unshare -p -f (or docker run without
    // --init) starts it: each signal that ends it elsewhere, sent from the parent namespace or
    // from within, ends it within a second, with the status a shell gives the kill (128 + n,
    // which unshare passes on) and the pin left as a kill leaves it, an output at its level.
    // Should it outlive its case, it goes with unshare (--kill-child).
    void expect_init_ended_by_signals(const char* program) {
        constexpr const char* unshare = "/usr/bin/unshare";
        const std::string can = said_by_child([] {
            return ::unshare(CLONE_NEWPID) == 0 ? std::string("yes") : std::strerror(errno);
        });
        if (::access(unshare, X_OK) != 0 || can != "yes") {
            GTEST_SKIP() << "no PID namespace here (unshare(CLONE_NEWPID): " << can << ")";
        }
        const struct {
            int signal;
            bool from_within;
        } cases[] = {
            {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGINT, true}, {SIGTERM, true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(strsignal(c.signal)) +
                         (c.from_within ? " from within" : " from the parent namespace"));
            child outer =
                start(unshare, {.args = {"--pid", "--fork", "--kill-child", program}}, pin2_alt0);
            ASSERT_TRUE(eventually([&] { return log().transitions(pin, low).size() == 1; }, 4s))
                << outer.stderr_text();
            const pid_t init = only_child_of(outer.pid());
            ASSERT_GT(init, 0);
            ASSERT_EQ(pid_in_own_namespace(init), "1");
            if (c.from_within) {
                EXPECT_EQ(said_by_child([&] { return signal_init_from_within(init, c.signal); }),
                          "sent");
            } else {
                ASSERT_EQ(::kill(init, c.signal), 0);
            }
            const auto end = outer.wait(1s);
            ASSERT_TRUE(end) << "still running a second after the signal";
            EXPECT_TRUE(end->exited && end->code == 128 + c.signal)
                << (end->exited ? "exit status " : "signal ") << end->code;
            EXPECT_EQ(outer.stderr_text(), "");
            const auto accesses = log();
            EXPECT_EQ(accesses.function_writes(pin), codes({function::output}));
            EXPECT_EQ(accesses.transitions(pin, low).back().to, high);
        }
    }

  private:
    // The one child of process parent, or 0.
    static pid_t only_child_of(pid_t parent) {
        const std::string task =
            "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
        pid_t found = 0;
        static_cast<void>(eventually(
            [&] {
                std::ifstream(task) >> found;
                return found > 0;
            },
            2s));
        return found;
    }
    // The last of process pid's ids in its PID namespaces (NSpid), its id in its own.
    static std::string pid_in_own_namespace(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("NSpid:")) {
                return line.substr(line.find_last_of(" \t") + 1);
            }
        }
        return "no NSpid";
    }
    // Sends signal to PID 1 from a process of init's namespace, as docker kill or a shell inside
    // the container does.
    static std::string signal_init_from_within(pid_t init, int signal) {
        const std::string path = "/proc/" + std::to_string(init) + "/ns/pid";
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWPID) != 0) {
            return std::string("setns: ") + std::strerror(errno);
        }
        const pid_t sender = fork();
        if (sender == 0) {
            _exit(::kill(1, signal) == 0 ? 0 : errno);
        }
        int status = 0;
        waitpid(sender, &status, 0);
        // The namespace ends with its init, and the kernel kills what is left in it: the sender
        // too, where init ends before the sender has exited.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            return "sent";
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::string("kill(1) failed: ") + std::strerror(WEXITSTATUS(status));
        }
        return "sent";
    }
};

// Waits for program to end with status 101, having written nothing more to standard output;
// gives what it wrote to standard error, whose second line is the failure's text.
inline std::string failure_of(child& program) {
    const auto end = program.wait(5s);
    EXPECT_TRUE(end && end->exited && end->code == 101)
        << (end ? (end->exited ? "exit status " : "signal ") + std::to_string(end->code)
                : "still running");
    EXPECT_EQ(program.read_rest(100ms), "");
    return program.stderr_text();
}

inline std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    return start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
}

// The pin's level changes, checked for the promised rhythm: alternating, starting high, each
// phase at least the full second.
inline void expect_blinking(const std::vector<pin_drive>& changes, std::size_t at_least) {
    ASSERT_GE(changes.size(), at_least);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].to, i % 2 == 0 ? high : low) << "transition " << i;
        if (i > 0) {
            const auto phase = changes[i].at - changes[i - 1].at;
            EXPECT_GE(phase, 1000ms) << "transition " << i;
            EXPECT_LT(phase, 1500ms) << "transition " << i;
        }
    }
}

}  // namespace flarepin::testing
