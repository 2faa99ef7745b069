#pragma once

#include <string>

namespace flarepin {

// What an error records of where it arose beyond its source position, and what a diagnostic
// says of the thread it is written on.

// True when FLAREPIN_BACKTRACE asks for call traces (set and not "0").
bool call_trace_wanted() noexcept;

// The name that diagnostics give the calling thread: "main" on the main thread, "<unnamed>" on
// any other.
std::string current_thread_name();

}  // namespace flarepin
