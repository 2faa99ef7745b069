// open_output() for the benchmark on the host: the GPIO block is a plain file of 4 KiB, named by
// FLAREPIN_BENCH_BLOCK, mapped as /dev/gpiomem would be, so that the programs do on the host
// what they do on a board, register stores included.
#include <cstdlib>

#include "flarepin/error.hpp"
#include "flarepin/gpio/bcm2835.hpp"
#include "flarepin/gpio/mapping.hpp"
#include "flarepin/gpio/system.hpp"

namespace flarepin {

std::unique_ptr<output_line> open_output(unsigned pin) {
    const char* path = std::getenv("FLAREPIN_BENCH_BLOCK");
    if (path == nullptr) {
        throw error(error_kind::no_device, "FLAREPIN_BENCH_BLOCK names no file");
    }
    return std::make_unique<bcm2835::output>(
        std::make_unique<mapped_register_block>(path, 0, bcm2835::block_size), 54, pin);
}

}  // namespace flarepin
