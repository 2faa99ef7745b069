// open_line() for the benchmark on the host: the GPIO block is a plain file, named by
// FLAREPIN_BENCH_BLOCK, mapped as /dev/gpiomem would be, so that the programs do on the host
// what they do on a board, register stores included. A BCM2835's 4 KiB, or with
// FLAREPIN_BENCH_FAMILY=rp1 RP1's window as /dev/gpiomem0 maps it.
#include <cstdlib>
#include <cstring>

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
    const char* family_name = std::getenv("FLAREPIN_BENCH_FAMILY");
    const gpio_family& family = family_name != nullptr && std::strcmp(family_name, "rp1") == 0
                                    ? rp1_family
                                    : bcm2835_family;
    const device_window window{.path = path, .offset = 0, .size = family.window_size};
    auto block = map_window(window, file_type::regular_file);
    if (!block) {
        throw error(error_kind::no_device, std::string(path) + " does not exist");
    }
    return family.make_line(std::move(block), family.pin_count, pin);
}

}  // namespace flarepin
