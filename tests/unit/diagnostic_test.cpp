#include "flarepin/diagnostic.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace flarepin::testing {
namespace {

TEST(diagnostic, names_thread_position_failure_hint_and_how_to_get_a_trace) {
    unsetenv("FLAREPIN_BACKTRACE");
    const error failure(error_kind::permission_denied,
                        "cannot open /dev/gpiomem: Permission denied (os error 13)",
                        "add the user to the gpio group, or run as root");
    const std::string expected =
        "thread 'main' failed (permission denied) at tests/unit/diagnostic_test.cpp:" +
        std::to_string(failure.where().line()) + ":" + std::to_string(failure.where().column()) +
        ":\n"
        "cannot open /dev/gpiomem: Permission denied (os error 13)\n"
        "hint: add the user to the gpio group, or run as root\n"
        "note: run with FLAREPIN_BACKTRACE=1 in the environment to "
        "print a call trace\n";
    EXPECT_EQ(diagnostic(failure), expected);
}

TEST(diagnostic, carries_the_call_trace_when_asked) {
    for (const char* setting : {"1", "full"}) {
        setenv("FLAREPIN_BACKTRACE", setting, 1);
        const error failure(error_kind::os_error, "boom");
        const std::string text = diagnostic(failure);
        EXPECT_NE(text.find("\ncall trace:\n  0: "), std::string::npos) << text;
        EXPECT_NE(text.find("\n  2: "), std::string::npos) << "too few frames:\n" << text;
        EXPECT_EQ(text.find("note: run with"), std::string::npos);
    }
    setenv("FLAREPIN_BACKTRACE", "0", 1);
    EXPECT_TRUE(error(error_kind::os_error, "boom").trace().empty());
    unsetenv("FLAREPIN_BACKTRACE");
}

TEST(diagnostic, of_a_foreign_exception_names_the_thread) {
    EXPECT_EQ(diagnostic(std::runtime_error("odd")), "thread 'main' failed:\nodd\n");
}

}  // namespace
}  // namespace flarepin::testing
