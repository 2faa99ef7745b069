#pragma once
// The log file of a program run on the simulated block: a line per entry, written by the
// program's open_line() (sim_line.cpp) and read back by the process tests.
//   "<steady clock ns> r <offset> <value>"   a read, offset and value in hex
//   "<steady clock ns> w <offset> <value>"   a write
//   anything else                            a line of the program's standard output
#include <string>
#include <string_view>

#include "sim_chip.hpp"

namespace flarepin::testing {

std::string format_access(const access& a);
access parse_access(std::string_view line);
// The program's log, read with the BCM2835 family's rules, or with those given.
access_log read_access_log(const std::string& path);
access_log read_access_log(const std::string& path, std::shared_ptr<const chip_rules> rules);

}  // namespace flarepin::testing
