#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace flarepin {

// The register layouts of the GPIO blocks that this library drives.
enum class gpio_family {
    bcm2835,  // BCM2835, BCM2836, BCM2837, BCM2711
    rp1,      // the RP1 south bridge of BCM2712 boards
};

// A Raspberry Pi SoC whose GPIO block this library drives.
struct soc {
    std::string_view compatible;    // its device-tree compatible string
    std::string_view name;          // as people write it
    unsigned revision_processor;    // bits 15:12 of a new-style revision code
    unsigned parent_address_cells;  // cells of a parent (CPU) address in soc/ranges
    std::uint64_t gpio_base;        // the GPIO block's physical address by default
    std::uint64_t gpio_base_high;   // ... in high-peripheral mode, or 0 when the SoC has none
    unsigned pin_count;             // of the GPIO block we drive
    gpio_family family;
};

// The GPIO block's address on the VideoCore bus, which soc/ranges translates.
inline constexpr std::uint32_t gpio_bus_address = 0x7e20'0000;

inline constexpr std::array<soc, 5> known_socs{{
    {"brcm,bcm2835", "BCM2835", 0, 1, 0x2020'0000, 0, 54, gpio_family::bcm2835},
    {"brcm,bcm2836", "BCM2836", 1, 1, 0x3f20'0000, 0, 54, gpio_family::bcm2835},
    {"brcm,bcm2837", "BCM2837", 2, 1, 0x3f20'0000, 0, 54, gpio_family::bcm2835},
    {"brcm,bcm2711", "BCM2711", 3, 2, 0xfe20'0000, 0x4'7e20'0000, 58, gpio_family::bcm2835},
    // RP1's IO_BANK0 behind PCIe, where the Pi 5 firmware puts it; soc/ranges does not apply.
    {"brcm,bcm2712", "BCM2712", 4, 2, 0x1f'000d'0000, 0, 28, gpio_family::rp1},
}};

// What detection found: the SoC and where its GPIO block sits in physical memory.
struct board {
    const soc* chip = nullptr;
    std::uint64_t gpio_base = 0;
};

// Recognises the board from the files under root ("/" on the board itself): the device tree's
// compatible strings (under proc/device-tree, else sys/firmware/devicetree/base), else the
// new-style revision code (device tree system/linux,revision, else proc/cpuinfo); the GPIO
// block's address from soc/ranges, else the SoC's default (always, for RP1). Needs no privilege.
// Throws error unknown_board, saying what was read, when the board is not one of known_socs or its
// files make no sense.
board detect_board(const std::string& root);

}  // namespace flarepin
