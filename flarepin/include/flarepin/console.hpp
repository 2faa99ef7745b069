#pragma once

#include <string_view>

namespace flarepin {

// Writes text and a newline to standard output in one piece, so the line leaves the process at
// once. A closed standard output drops the line; any other failure throws an error of kind
// output_failed: "failed printing to stdout: Broken pipe (os error 32)".
void write_line(std::string_view text);

}  // namespace flarepin
