#pragma once
// The SoCs whose GPIO this library drives, and the GPIO block families they have: one record
// each. A new SoC is one row of known_socs; a new family is one record here and one backend.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace flarepin {

// The code that drives a family's registers (gpio/family_output.hpp binds each).
enum class gpio_backend { bcm2835, rp1 };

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
    gpio_backend backend;
};

// The BCM2835's block as /dev/gpiomem maps it: one page.
inline constexpr std::size_t bcm2835_block_size = 0x1000;

inline constexpr gpio_family bcm2835_gpio{
    .name = "BCM2835",
    .gpiomem = "/dev/gpiomem",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem", "/sys/class/bcm2835-gpiomem/gpiomem"},
    .window_size = bcm2835_block_size,
    .pin_count = 54,
    .backend = gpio_backend::bcm2835,
};
// The BCM2835 block with four more pins.
inline constexpr gpio_family bcm2711_gpio{
    .name = "BCM2711",
    .gpiomem = "/dev/gpiomem",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem", "/sys/class/bcm2835-gpiomem/gpiomem"},
    .window_size = bcm2835_block_size,
    .pin_count = 58,
    .backend = gpio_backend::bcm2835,
};
// Bank 0 of RP1's GPIO, GPIO 0-27: the header pins of the Pi 5, 500 and CM5.
inline constexpr gpio_family rp1_gpio{
    .name = "RP1",
    .gpiomem = "/dev/gpiomem0",
    .gpiomem_in_sysfs = {"/sys/class/misc/gpiomem0"},
    // The driver refuses a mapping shorter than the whole window.
    .window_size = 0x30000,
    .pin_count = 28,
    .backend = gpio_backend::rp1,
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
    const gpio_family* gpio;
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
     .gpio = &bcm2835_gpio},
    {.name = "BCM2836",
     .compatible = {"brcm,bcm2836"},
     .revision_processor = 1,
     .parent_address_cells = 1,
     .gpio_base = 0x3f20'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = true,
     .gpio = &bcm2835_gpio},
    {.name = "BCM2837",
     .compatible = {"brcm,bcm2837"},
     .revision_processor = 2,
     .parent_address_cells = 1,
     .gpio_base = 0x3f20'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = true,
     .gpio = &bcm2835_gpio},
    {.name = "BCM2711",
     .compatible = {"brcm,bcm2711"},
     .revision_processor = 3,
     .parent_address_cells = 2,
     .gpio_base = 0xfe20'0000,
     .gpio_base_high = 0x4'7e20'0000,
     .gpio_in_ranges = true,
     .gpio = &bcm2711_gpio},
    // RP1's IO_BANK0 behind PCIe, where the Pi 5 firmware puts it.
    {.name = "BCM2712",
     // D0 stepping, mainline tree
     .compatible = {"brcm,bcm2712", "brcm,bcm2712-d0"},
     .revision_processor = 4,
     .parent_address_cells = 2,
     .gpio_base = 0x1f'000d'0000,
     .gpio_base_high = std::nullopt,
     .gpio_in_ranges = false,
     .gpio = &rp1_gpio},
}};

}  // namespace flarepin
