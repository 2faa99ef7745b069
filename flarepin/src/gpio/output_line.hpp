#pragma once

#include <string>
#include <utility>

#include "flarepin/gpio/level.hpp"

namespace flarepin {

// One pin of a GPIO block held as an output for as long as the object lives. Creating it makes
// the pin an output without driving a level; destroying it puts the pin's former function back,
// unless another owner has taken the pin since (check_still_output says how).
// Not thread-safe: the owner serialises drives.
class output_line {
  public:
    virtual ~output_line() = default;
    // Drives the level. It does not look at the pin's function: the owner checks that when its
    // policy asks for it (check_still_output).
    virtual void drive(level value) = 0;
    // Reads the pin's state and throws error pin_taken, naming what it found, when the pin no
    // longer drives what is written: another function, or on a family where an input is no
    // function of its own (RP1) an input or an output disabled. A driver that probed later, a
    // GPIO tool, or another program that ended and put back its former function, has taken it.
    // The pin is then the new owner's: destruction leaves it as it is, and so it does a pin found
    // so by destruction itself.
    virtual void check_still_output() = 0;

    // What the pin is and what reaches it, as a user reads it: "GPIO 2 of a BCM2837 through
    // /dev/gpiomem" for a board's (open_board_line), empty where nobody said.
    const std::string& description() const noexcept { return description_; }
    void describe(std::string text) { description_ = std::move(text); }

  protected:
    output_line() = default;
    output_line(const output_line&) = default;
    output_line& operator=(const output_line&) = default;

  private:
    std::string description_;
};

}  // namespace flarepin
