#include "flarepin/gpio/system.hpp"

#include "flarepin/board.hpp"
#include "flarepin/error.hpp"
#include "flarepin/gpio/bcm2835.hpp"
#include "flarepin/gpio/mapping.hpp"

namespace flarepin {
namespace {

std::unique_ptr<register_block> map_gpio_block(const board& found) {
    try {
        // /dev/gpiomem ignores the offset: it always maps the GPIO block.
        return std::make_unique<mapped_register_block>("/dev/gpiomem", 0, bcm2835::block_size);
    } catch (const error& failure) {
        if (failure.kind() != error_kind::no_device) {
            throw;
        }
    }
    try {
        return std::make_unique<mapped_register_block>("/dev/mem", found.gpio_base,
                                                       bcm2835::block_size);
    } catch (const error& failure) {
        if (failure.kind() != error_kind::no_device) {
            throw;
        }
    }
    throw error(error_kind::no_device, "neither /dev/gpiomem nor /dev/mem exists",
                "use a kernel that provides /dev/gpiomem (Raspberry Pi OS), or one with /dev/mem");
}

}  // namespace

std::unique_ptr<output_line> open_output(unsigned pin) {
    const board found = detect_board("/");
    return std::make_unique<bcm2835::output>(map_gpio_block(found), found.chip->pin_count, pin);
}

}  // namespace flarepin
