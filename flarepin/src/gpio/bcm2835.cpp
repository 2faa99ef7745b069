#include "gpio/bcm2835.hpp"

#include <array>
#include <memory>
#include <string>

#include "flarepin/error.hpp"
#include "gpio/pin_taken.hpp"

namespace flarepin::bcm2835 {

line::line(std::unique_ptr<register_block> block, unsigned pin_count, unsigned pin)
    : block_(std::move(block)), pin_(pin) {
    if (pin >= pin_count) {
        throw error(error_kind::invalid_pin, "GPIO " + std::to_string(pin) +
                                                 " does not exist: this chip has GPIO 0 to " +
                                                 std::to_string(pin_count - 1));
    }
    const auto current = current_function();
    if (current != function::output) {
        former_ = current;
        set_function(function::output);
    }
}

line::~line() {
    // Only a pin that is still the output made here gets its former function back: whoever set
    // another one since, with no drive to see it, owns the pin now.
    if (former_ && drives_latch(current_function())) {
        set_function(*former_);
    }
}

[[gnu::hot]] void line::check_still_output() {
    if (const auto now = current_function(); !drives_latch(now)) [[unlikely]] {
        taken(now);
    }
}

[[gnu::hot]] void line::drive(level value) {
    // GPSET and GPCLR act on the bits written as 1 and read as 0: a plain write, never a
    // read-modify-write.
    block_->write(bank_offset(value == level::high ? gpset0 : gpclr0, pin_), bank_bit(pin_));
}

[[gnu::hot]] function line::current_function() {
    return static_cast<function>((block_->read(fsel_offset(pin_)) >> fsel_shift(pin_)) & fsel_mask);
}

void line::taken(function now) {
    // Whoever set it owns the pin now: putting the former function back would take it from them.
    former_.reset();
    throw_pin_taken(pin_, "been set to ", function_name(now), now == function::alt0);
}

std::string function_name(function f) {
    // By the field's code (BCM2835 ARM Peripherals, table 6-2).
    static constexpr std::array<const char*, 8> names{"input", "output", "ALT5", "ALT4",
                                                      "ALT0",  "ALT1",   "ALT2", "ALT3"};
    return names.at(static_cast<unsigned>(f) & fsel_mask);
}

void line::set_function(function value) {
    // GPFSELn is shared by ten pins: change only this pin's field, in a single store. The kernel
    // (bcm2835_pinctrl_fsel_set) passes through input between two other functions, a rule it has
    // had since its first version without a stated cause; here one side is always output, and
    // that pause would leave the pin undriven on GPIO 2's pull-up, a flash of an LED that was
    // dark, for a guarantee that no datasheet asks for.
    const std::size_t offset = fsel_offset(pin_);
    const std::uint32_t others = block_->read(offset) & ~(fsel_mask << fsel_shift(pin_));
    block_->write(offset, others | fsel_bits(pin_, value));
}

std::unique_ptr<output_line> make_line(std::unique_ptr<register_block> block, unsigned pin_count,
                                       unsigned pin) {
    return std::make_unique<line>(std::move(block), pin_count, pin);
}

}  // namespace flarepin::bcm2835
