#pragma once

#include <memory>

#include "gpio/output_line.hpp"

namespace flarepin {

// Attaches to the GPIO block of the board this runs on and makes pin an output: detects the
// board, maps the block through its gpiomem device, or /dev/mem where there is none, and hands
// the mapping to the backend of the SoC's family. Throws error on any failure.
//
// A program is linked with one of three definitions, each an object library of its own:
//   flarepin/src/gpio/board_line.cpp  flarepin_board_line: the board's hardware (the
//                                       shipped programs)
//   tests/support/sim_line.cpp        flarepin_sim_line: a simulated GPIO block (the
//                                       process tests)
//   bench/file_line.cpp               flarepin_file_line: a plain file mapped in place of
//                                       the block (the benchmark on the host)
std::unique_ptr<output_line> open_line(unsigned pin);

}  // namespace flarepin
