#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"
#include "gpio/socs.hpp"

namespace flarepin::bcm2835 {

// Register offsets in bytes from the start of the GPIO block (BCM2835 ARM Peripherals, 6.1).
inline constexpr std::size_t gpfsel0 = 0x00;  // GPIO Function Select 0; GPFSEL1..5 follow
inline constexpr std::size_t gpset0 = 0x1c;   // GPIO Pin Output Set 0; GPSET1 follows
inline constexpr std::size_t gpclr0 = 0x28;   // GPIO Pin Output Clear 0; GPCLR1 follows
inline constexpr std::size_t gplev0 = 0x34;   // GPIO Pin Level 0; GPLEV1 follows
static_assert(gplev0 + 8 <= bcm2835_block_size, "the registers lie in the block's page");

// GPFSELn function codes.
enum class function : std::uint32_t {
    input = 0b000,
    output = 0b001,
    alt0 = 0b100,
    alt1 = 0b101,
    alt2 = 0b110,
    alt3 = 0b111,
    alt4 = 0b011,
    alt5 = 0b010,
};

// Whether a pin of that function drives the level GPSET and GPCLR latch: the function alone says
// it, since an input is a function of its own here. The check at each switch and the release ask
// the same question.
constexpr bool drives_latch(function f) {
    return f == function::output;
}

// "input", "output", "ALT0".."ALT5".
std::string function_name(function f);

// Pin n's function: 3 bits at 3 * (n % 10) of GPFSEL(n / 10).
constexpr std::size_t fsel_offset(unsigned pin) {
    return gpfsel0 + (std::size_t{4} * (pin / 10));
}
constexpr unsigned fsel_shift(unsigned pin) {
    return 3 * (pin % 10);
}
inline constexpr std::uint32_t fsel_mask = 0b111;
// Pin n's field in GPFSEL(n / 10) holding function f.
constexpr std::uint32_t fsel_bits(unsigned pin, function f) {
    return static_cast<std::uint32_t>(f) << fsel_shift(pin);
}
// Pin n's level: bit n % 32 of word n / 32 of GPSET, GPCLR and GPLEV.
constexpr std::size_t bank_offset(std::size_t first, unsigned pin) {
    return first + (std::size_t{4} * (pin / 32));
}
constexpr std::uint32_t bank_bit(unsigned pin) {
    return std::uint32_t{1} << (pin % 32);
}

static_assert(fsel_offset(2) == gpfsel0 && fsel_bits(2, function::output) == 0x40 &&
              bank_bit(2) == 0x4);
static_assert(fsel_offset(19) == 0x04 && fsel_bits(19, function::alt3) == 0x7U << 27);
static_assert(fsel_offset(57) == 0x14 && bank_offset(gpset0, 57) == 0x20);
static_assert(bank_offset(gpclr0, 53) == 0x2c && bank_offset(gplev0, 32) == 0x38);

// A pin of a BCM2835-family GPIO block (BCM2835, BCM2836, BCM2837, BCM2711) held as an output.
class line final : public output_line {
  public:
    // Makes pin an output, remembering its former function when that was another one. Throws
    // error invalid_pin when pin is not below pin_count.
    line(std::unique_ptr<register_block> block, unsigned pin_count, unsigned pin);
    line(const line&) = delete;
    line& operator=(const line&) = delete;
    ~line() override;

    void drive(level value) override;
    void check_still_output() override;

  private:
    function current_function();
    [[noreturn]] void taken(function now);
    void set_function(function value);

    std::unique_ptr<register_block> block_;
    unsigned pin_;
    std::optional<function> former_;
};

}  // namespace flarepin::bcm2835
