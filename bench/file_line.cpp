// open_line() for the benchmark on the host: the GPIO block is a plain file of 4 KiB, named by
// FLAREPIN_BENCH_BLOCK, mapped as /dev/gpiomem would be, so that the programs do on the host
// what they do on a board, register stores included.
#include <cstdlib>

#include "flarepin/error.hpp"
#include "gpio/mapping.hpp"
#include "gpio/open_line.hpp"
#include "gpio/socs.hpp"

namespace flarepin {

std::unique_ptr<output_line> open_line(unsigned pin) {
    const char* path = std::getenv("FLAREPIN_BENCH_BLOCK");
    if (path == nullptr) {
        throw error(error_kind::no_device, "FLAREPIN_BENCH_BLOCK names no file");
    }
    const device_window window{.path = path, .offset = 0, .size = bcm2835_family.window_size};
    auto block = map_window(window, file_type::regular_file);
    if (!block) {
        throw error(error_kind::no_device, std::string(path) + " does not exist");
    }
    return bcm2835_family.make_line(std::move(block), bcm2835_family.pin_count, pin);
}

}  // namespace flarepin
