#pragma once

#include <cstdlib>
#include <exception>

#include "flarepin/error.hpp"

namespace flarepin {

// The exit status of a program that cannot go on.
inline constexpr int failure_status = 101;

// Gets the process ready before a program's work starts. SIGPIPE and SIGXFSZ are ignored, so that
// writing to a pipe whose reader has gone, or past the file size limit, is a write error rather
// than the end of the process. A standard input, output or error that is closed keeps its number
// taken by a descriptor that can receive nothing (O_PATH, which needs no device node), so that no
// file the program opens later takes it; the lines of a closed standard output are dropped.
// As PID 1 of a PID namespace, whose init the kernel lets no signal at its default action end,
// SIGTERM, SIGINT and SIGHUP end the process at once, with status 128 + the signal's number and
// the pin left as a kill leaves it; elsewhere the signals' dispositions are left alone.
// The timer slack is the finest there is, so that the waits end on time. Where the futex calls
// that the C library's waits and exceptions need are refused (futex_refusal), it ends the
// process with failure_status and that diagnostic, before anything of the program's is done.
void prepare_process();

// Writes failure's diagnostic to standard error, each line marked an error where that is the
// journal (for_standard_error), and ends the process with failure_status.
[[noreturn]] void fail(const std::exception_ptr& failure) noexcept;
// The same for an error that was not thrown.
[[noreturn]] void fail(const error& failure) noexcept;

// Runs a program's body after prepare_process(). A failure that escapes the body, of whatever
// type, unwinds it first, so that every handle the body owns is released, and then ends the
// program through fail().
template <typename Body>
[[noreturn]] void run(Body body) noexcept {
    try {
        prepare_process();
        body();
    } catch (...) {
        fail(std::current_exception());
    }
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace flarepin
