#pragma once
// The SoCs whose GPIO this library drives, and the GPIO block families they have: one record
// each. A new SoC is one row of known_socs; a new family is one record here, its backend's
// make_line declared beside the others, and the backend.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace flarepin {

class output_line;
class register_block;

// What a backend gives: pin of a block of its layout held as an output (gpio/output_line.hpp),
// or error invalid_pin for a pin at or above pin_count.
using line_maker = std::unique_ptr<output_line>(std::unique_ptr<register_block> block,
                                                unsigned pin_count, unsigned pin);

// The backends, one for each register layout.
namespace bcm2835 {
line_maker make_line;
}
namespace rp1 {
line_maker make_line;
}

// A GPIO block's register layout and the way to it.
struct gpio_family {
    std::string_view name;
    // The Raspberry Pi kernel's device file for the block, which maps it from offset 0 whatever
    // the offset asked for.
    std::string_view gpiomem;
    // Where sysfs shows that device, by driver, whether or not a /dev holds its file: the
    // generic gpiomem driver's misc device, the older bcm2835-gpiomem driver's class of its own.
    // Unused places are empty.
    std::array<std::string_view, 2> gpiomem_in_sysfs;
    std::size_t window_size;  // bytes to map from the block's start
    unsigned pin_count;
    line_maker* make_line;  // the backend of the layout
};

// The BCM2835's block as /dev/gpiomem maps it: one page.
inline constexpr std::size_t bcm2835_block_size = 0x1000;

inline constexpr gpio_family bcm2835_family{
    .name = "BCM2835",
    .gpiomem = "/dev/gpiomem",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem", "/sys/class/bcm2835-gpiomem/gpiomem"},
    .window_size = bcm2835_block_size,
    .pin_count = 54,
    .make_line = bcm2835::make_line,
};
// The BCM2835 block with four more pins.
inline constexpr gpio_family bcm2711_family{
    .name = "BCM2711",
    .gpiomem = "/dev/gpiomem",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem", "/sys/class/bcm2835-gpiomem/gpiomem"},
    .window_size = bcm2835_block_size,
    .pin_count = 58,
    .make_line = bcm2835::make_line,
};
// Bank 0 of RP1's GPIO, GPIO 0-27: the header pins of the Pi 5, 500 and CM5.
inline constexpr gpio_family rp1_family{
    .name = "RP1",
    .gpiomem = "/dev/gpiomem0",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem0"},
    // The driver refuses a mapping shorter than the whole window.
    .window_size = 0x30000,
    .pin_count = 28,
    .make_line = rp1::make_line,
};

// A Raspberry Pi SoC.
struct soc {
    std::string_view name;  // as people write it
    // Its device-tree compatible strings; unused places are empty.
    std::array<std::string_view, 2> compatible;
    unsigned revision_processor;  // bits 15:12 of a new-style revision code
    // Cells of a parent (CPU) address in soc/ranges when the tree's root does not say.
    unsigned parent_address_cells;
    std::uint64_t gpio_base;                      // the GPIO block's physical address by default
    std::optional<std::uint64_t> gpio_base_high;  // ... in high-peripheral mode, if it has one
    // Whether soc/ranges locates the GPIO block; RP1 sits behind PCIe, outside it.
    bool gpio_in_ranges;
    const gpio_family* family;
};

// The GPIO block's address on the VideoCore bus, which soc/ranges translates.
inline constexpr std::uint32_t gpio_bus_address = 0x7e20'0000;

inline constexpr std::array<soc, 5> known_socs{{
    {.name = "BCM2835",
     .compatible = {"brcm,bcm2835"},
     .revision_processor = 0,
     .parent_address_cells = 1,
     .gpio_base = 0x2020'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = true,
     .family = &bcm2835_family},
    {.name = "BCM2836",
     .compatible = {"brcm,bcm2836"},
     .revision_processor = 1,
     .parent_address_cells = 1,
     .gpio_base = 0x3f20'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = true,
     .family = &bcm2835_family},
    {.name = "BCM2837",
     .compatible = {"brcm,bcm2837"},
     .revision_processor = 2,
     .parent_address_cells = 1,
     .gpio_base = 0x3f20'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = true,
     .family = &bcm2835_family},
    {.name = "BCM2711",
     .compatible = {"brcm,bcm2711"},
     .revision_processor = 3,
     .parent_address_cells = 2,
     .gpio_base = 0xfe20'0000,
     .gpio_base_high = 0x4'7e20'0000,
     .gpio_in_ranges = true,
     .family = &bcm2711_family},
    // RP1's IO_BANK0 behind PCIe, where the Pi 5 firmware puts it.
    {.name = "BCM2712",
     // D0 stepping, mainline tree
     .compatible = {"brcm,bcm2712", "brcm,bcm2712-d0"},
     .revision_processor = 4,
     .parent_address_cells = 2,
     .gpio_base = 0x1f'000d'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = false,
     .family = &rp1_family},
}};

}  // namespace flarepin
