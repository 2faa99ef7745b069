#pragma once

#include <cstdint>
#include <string>

#include "gpio/socs.hpp"

namespace flarepin {

// What detection found: the SoC and where its GPIO block sits in physical memory.
struct board {
    const flarepin::soc* soc = nullptr;
    std::uint64_t gpio_base = 0;
};

// Recognises the board from the files under root ("/" on the board itself): the device tree's
// compatible strings (under proc/device-tree, else sys/firmware/devicetree/base), else the
// new-style revision code (device tree system/linux,revision, else proc/cpuinfo); the GPIO
// block's address from soc/ranges, else the SoC's default (always, for RP1). Needs no privilege.
// Throws error unknown_board, saying what was read, when the board is not one of known_socs or its
// files make no sense; os_error, naming the file, when one of them is there but can't be read
// (the descriptor limit, memory, permission, an I/O error).
board detect_board(const std::string& root);

}  // namespace flarepin
