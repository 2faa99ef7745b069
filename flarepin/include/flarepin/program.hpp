#pragma once

#include <cstdlib>
#include <exception>

namespace flarepin {

// The exit status of a program that cannot go on.
inline constexpr int failure_status = 101;

// Gets the process ready before a program's work starts: SIGPIPE is ignored, so that writing to a
// pipe whose reader has gone is a write error, and a closed standard input, output or error is
// held open on /dev/null, so that no file the program opens later takes its number.
void prepare_process();

// Writes failure's diagnostic to standard error and ends the process with failure_status.
[[noreturn]] void fail(const std::exception& failure) noexcept;

// Runs a program's body after prepare_process(). A failure that escapes the body unwinds it first,
// so that every handle the body owns is released, and then ends the program through fail().
template <typename Body>
[[noreturn]] void run(Body body) noexcept {
    try {
        prepare_process();
        body();
    } catch (const std::exception& failure) {
        fail(failure);
    }
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace flarepin
