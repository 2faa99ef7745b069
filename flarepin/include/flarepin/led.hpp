#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "flarepin/gpio/register_block.hpp"
#include "flarepin/gpio/system.hpp"

namespace flarepin {

// An LED on one GPIO pin, lit when the pin is high. The handle claims the pin for this process
// and holds it as an output until it is destroyed, which puts the pin's former function back and
// frees the claim. It drives no level until the first switch.
//
// Thread-safe: every drive of the pin happens under the handle's lock.
class led {
public:
    // Attaches to the pin through gpio, which makes it an output (open_output on a board).
    using gpio_opener = std::function<std::unique_ptr<output_line>(unsigned pin)>;

    // Claims pin in the SoC's numbering and makes it an output. Throws error: pin_busy when the
    // pin is claimed in this process already, or whatever attaching to the GPIO block throws.
    explicit led(unsigned pin) : led(pin, open_output) {}
    led(unsigned pin, const gpio_opener& gpio);
    led(const led&) = delete;
    led& operator=(const led&) = delete;
    ~led();

    // Stops blinking, then lights the LED (drives the pin low for an instant first).
    void on();
    // Stops blinking, then darkens the LED.
    void off();
    // Clears the blinking flag and drives the pin low. Does not wait for anything.
    void stop();

    bool is_blinking() const noexcept;

private:
    // What the handle shares with a blink activity; the pin is released with the last share.
    struct shared_pin;

    void drive(level value);

    std::shared_ptr<shared_pin> pin_;
};

}  // namespace flarepin
