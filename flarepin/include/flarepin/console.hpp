#pragma once

#include <string_view>

namespace flarepin {

// Writes text and a newline to standard output in one piece, so the line leaves the process at
// once. Any failure to write throws an error of kind output_failed: "failed printing to stdout:
// Broken pipe (os error 32)"; a descriptor 1 open for reading only fails with EBADF like any
// other. Lines of a standard output that was closed at start are dropped unwritten.
void write_line(std::string_view text);

// Makes write_line drop every line: standard output was closed when the program started.
// prepare_process() calls it, before any thread starts.
void drop_output_lines() noexcept;

}  // namespace flarepin
