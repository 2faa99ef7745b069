/*
 * Checks the text that diagnostic() builds for a failure, and how run() ends the process when its
 * body throws. Failures of the library's own error type carry a source position and, where asked
 * for, a hint and a call trace; other exceptions reach diagnostic() through an exception_ptr and
 * get the same layout with an unknown position. The tests share the FLAREPIN_BACKTRACE environment
 * variable, so each sets or clears it before it makes a failure. The run() tests execute in a
 * child process, whose standard error and exit code are matched.
 */
#include "process/diagnostic.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>

#include "flarepin/file.hpp"
#include "flarepin/program.hpp"

namespace flarepin::testing {
namespace {

TEST(diagnostic, names_thread_position_failure_hint_and_how_to_get_a_trace) {
    unsetenv("FLAREPIN_BACKTRACE");
    const error failure(error_kind::permission_denied,
                        "cannot open /dev/gpiomem: Permission denied (os error 13)",
                        "add the user to the gpio group, or run as root");
    // Line and column come from the error itself, so edits above this test do not break it; the
    // path is literal and changes if the file moves.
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
        // Frame 2 present means at least three frames, 0 to 2, so a trace holding just its first
        // frame fails.
        EXPECT_NE(text.find("\n  2: "), std::string::npos) << "too few frames:\n" << text;
        EXPECT_EQ(text.find("note: run with"), std::string::npos);
    }
    // "0" counts as off, like an unset variable. The error is made after the change, which must
    // take effect within the same process.
    setenv("FLAREPIN_BACKTRACE", "0", 1);
    EXPECT_TRUE(error(error_kind::os_error, "boom").trace().empty());
    unsetenv("FLAREPIN_BACKTRACE");
}

TEST(diagnostic, of_a_failure_from_outside_the_library_has_the_same_shape) {
    unsetenv("FLAREPIN_BACKTRACE");
    struct row {
        std::exception_ptr failure;
        std::string kind;
        std::string text;
    };
    for (const row& r : {
             row{std::make_exception_ptr(std::bad_alloc()), "out of memory", "std::bad_alloc"},
             row{std::make_exception_ptr(
                     std::system_error(EAGAIN, std::generic_category(), "lock")),
                 "os error", "lock: Resource temporarily unavailable"},
             row{std::make_exception_ptr(std::runtime_error("odd")), "internal error", "odd"},
             row{std::make_exception_ptr(42), "internal error", "a failure of unknown type"},
         }) {
        EXPECT_EQ(diagnostic(r.failure),
                  "thread 'main' failed (" + r.kind + ") at an unknown source position:\n" +
                      r.text +
                      "\nnote: run with FLAREPIN_BACKTRACE=1 in the environment to print a call "
                      "trace\n");
    }
    // Passing through an exception_ptr must lose nothing: position and kind come out as they do
    // for the error given directly.
    const error own(error_kind::os_error, "boom");
    EXPECT_EQ(diagnostic(std::make_exception_ptr(own)), diagnostic(own));
}

// Tells on standard error that it was released.
struct held {
    held() = default;
    // With copying ruled out, one handle writes exactly one line.
    held(const held&) = delete;
    held& operator=(const held&) = delete;
    ~held() { write_all(STDERR_FILENO, "released\n"); }
};

TEST(run, unwinds_the_body_and_ends_with_101_whatever_it_throws) {
    unsetenv("FLAREPIN_BACKTRACE");
    // The anchored "released" must come before the diagnostic, which shows that the body's locals
    // are destroyed before the failure is reported.
    EXPECT_EXIT(run([] {
                    const held handle;
                    throw 42;
                }),
                ::testing::ExitedWithCode(101),
                "^released\nthread 'main' failed \\(internal error\\) at an unknown source "
                "position:\na failure of unknown type\nnote: run with FLAREPIN_BACKTRACE=1");
    EXPECT_EXIT(run([] {
                    const held handle;
                    throw std::bad_alloc();
                }),
                ::testing::ExitedWithCode(101),
                "^released\nthread 'main' failed \\(out of memory\\)");
}

}  // namespace
}  // namespace flarepin::testing
