#pragma once
// From a detected board to its GPIO block: which device files lead there, in which order, at
// which offset and size, and what to tell a user each one refuses.

#include <functional>
#include <memory>
#include <string>

#include "flarepin/error.hpp"
#include "gpio/board.hpp"
#include "gpio/mapping.hpp"
#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"

namespace flarepin {

// The family's gpiomem device under root, which maps the block from offset 0 for members of
// group gpio.
device_window gpiomem_window(const gpio_family& family, const std::string& root);
// /dev/mem under root at the block's physical address, for root only.
device_window devmem_window(const gpio_family& family, std::uint64_t gpio_base,
                            const std::string& root);

// A failure of map_window() on the family's gpiomem device under root, told with the advice that
// fits: for a refusal to open, the device's owner, group and mode (names from etc/group and
// etc/passwd under root), whether this process is in that group, and what to change.
error gpiomem_failure(const error& failure, const gpio_family& family, const std::string& root);
// A failure of map_window() on /dev/mem, told with the advice that fits: root, iomem=relaxed
// (unless /proc/cmdline under root has it already) or a 64-bit kernel.
error devmem_failure(const error& failure, const gpio_family& family, std::uint64_t gpio_base,
                     const std::string& root);

// Maps one window, or returns nullptr when its file is absent (see map_window). map_device takes
// only character devices, as the board has them.
using window_mapper = std::function<std::unique_ptr<register_block>(const device_window&)>;
std::unique_ptr<register_block> map_device(const device_window& window);

// A GPIO block mapped, and the device file it was mapped through.
struct gpio_block {
    std::unique_ptr<register_block> registers;
    std::string path;
};

// Maps found's GPIO block through the gpiomem device, or through /dev/mem when there is no
// gpiomem device. Throws error no_device "neither <gpiomem> nor /dev/mem exists" when neither
// does, and map's failures as gpiomem_failure() and devmem_failure() tell them.
gpio_block map_gpio_block(const board& found, const std::string& root, const window_mapper& map);

// Detects the board under root, maps its GPIO block and holds pin as an output through the
// family's backend: open_line() on a board is this with root "/". The line's description names
// the pin, the SoC and the device file.
std::unique_ptr<output_line> open_board_line(const std::string& root, unsigned pin,
                                             const window_mapper& map = map_device);

}  // namespace flarepin
