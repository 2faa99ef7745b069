#pragma once

#include <memory>

#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"
#include "gpio/socs.hpp"

namespace flarepin {

// The backend that the family's record names, holding pin of block as an output: bcm2835::output
// or rp1::output, which refuse a pin at or above the family's pin_count.
std::unique_ptr<output_line> family_output(const gpio_family& family,
                                           std::unique_ptr<register_block> block, unsigned pin);

}  // namespace flarepin
