#pragma once
// What the process tests of both programs share: a program started on the simulated GPIO block,
// and the rhythm its pin must keep.
#include <gtest/gtest.h>
#include <unistd.h>

#include "access_format.hpp"
#include "child.hpp"
#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin::testing {

using namespace std::chrono_literals;
using bcm2835::function;
using enum level;

constexpr unsigned pin = 2;
constexpr std::uint32_t pin2_alt0 = bcm2835::fsel_bits(pin, function::alt0);
constexpr std::uint32_t pin2_output = bcm2835::fsel_bits(pin, function::output);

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
