#include "gpio/pin_taken.hpp"

#include "flarepin/error.hpp"

namespace flarepin {

void throw_pin_taken(unsigned pin, const char* found, const std::string& detail, bool i2c1_function,
                     std::source_location where) {
    const std::string gpio = "GPIO " + std::to_string(pin);
    if (i2c1_function && (pin == i2c1_sda || pin == i2c1_scl)) {
        const std::string i2c1_line = pin == i2c1_sda ? "SDA" : "SCL";
        // The I2C driver sets it so when it probes, and so does a program that ends and gives
        // the pin back the function it found: which of the two did, nothing here can tell.
        throw error(error_kind::pin_taken,
                    gpio + " is no longer an output: it has " + found + detail + ", I2C1 " +
                        i2c1_line + ", and the LED no longer follows this program",
                    "where I2C is on, its driver has taken the pin: turn I2C off (on Raspberry Pi "
                    "OS, sudo raspi-config nonint do_i2c 1, or remove dtparam=i2c_arm=on from "
                    "config.txt; elsewhere, disable the I2C1 node of the device tree), then "
                    "reboot; otherwise another program used " +
                        gpio + " and, ending, gave it back the function it had found",
                    where);
    }
    throw error(error_kind::pin_taken,
                gpio + " is no longer an output: it has " + found + detail +
                    ", so the LED no longer follows this program",
                "another program or a kernel driver uses " + gpio +
                    ": two programs on one pin both drive it, and one that ends gives the pin "
                    "back its former function",
                where);
}

}  // namespace flarepin
