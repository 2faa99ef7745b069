#pragma once

#include <memory>

#include "flarepin/gpio/register_block.hpp"

namespace flarepin {

// Attaches to the GPIO block of the board this runs on and makes pin an output: detects the
// board, maps the block through /dev/gpiomem, or /dev/mem when there is no /dev/gpiomem, and
// hands the mapping to the backend of the SoC's family. Throws error on any failure.
std::unique_ptr<output_line> open_output(unsigned pin);

}  // namespace flarepin
