#pragma once
// What the process tests of both programs share: a program started on the simulated GPIO block,
// and the rhythm its pin must keep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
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
