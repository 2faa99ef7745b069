#pragma once

#include <source_location>
#include <string>

namespace flarepin {

// GPIO 2 and 3 carry I2C1, the header's I2C bus, in every family: ALT0 on the BCM2835's (BCM2835
// ARM Peripherals, 6.2), a3 on RP1 (pinctrl-rp1.c). The kernel's I2C driver gives them that
// function when the device tree enables the bus.
inline constexpr unsigned i2c1_sda = 2;
inline constexpr unsigned i2c1_scl = 3;

// What a backend throws when the pin it holds as an output no longer drives what it writes:
// error pin_taken, saying what was found as the end of "it has ...": found, then detail ("been
// set to " "ALT0", "been made an input (output enable cleared)" with no detail). Where the pin has
// the family's I2C1 function (i2c1_function) and is an I2C1 pin, the message names the bus's line
// and the hint says how to turn I2C off. The error's source position is the caller's.
[[noreturn]] void throw_pin_taken(unsigned pin, const char* found, const std::string& detail,
                                  bool i2c1_function,
                                  std::source_location where = std::source_location::current());

}  // namespace flarepin
