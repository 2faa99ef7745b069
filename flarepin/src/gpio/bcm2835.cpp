#include "flarepin/gpio/bcm2835.hpp"

#include <string>

#include "flarepin/error.hpp"

namespace flarepin::bcm2835 {

output::output(std::unique_ptr<register_block> block, unsigned pin_count, unsigned pin)
    : block_(std::move(block)), pin_(pin) {
    if (pin >= pin_count) {
        throw error(error_kind::invalid_pin, "GPIO " + std::to_string(pin) +
                                                 " does not exist: this chip has GPIO 0 to " +
                                                 std::to_string(pin_count - 1));
    }
    const auto current =
        static_cast<function>((block_->read(fsel_offset(pin_)) >> fsel_shift(pin_)) & fsel_mask);
    if (current != function::output) {
        former_ = current;
        set_function(function::output);
    }
}

output::~output() {
    if (former_) {
        set_function(*former_);
    }
}

std::unique_ptr<output_line> make_output(std::unique_ptr<register_block> block, unsigned pin_count,
                                         unsigned pin) {
    return std::make_unique<output>(std::move(block), pin_count, pin);
}

[[gnu::hot]] void output::drive(level value) {
    // GPSET and GPCLR act on the bits written as 1 and read as 0: a plain write, never a
    // read-modify-write.
    block_->write(bank_offset(value == level::high ? gpset0 : gpclr0, pin_), bank_bit(pin_));
}

void output::set_function(function value) {
    // GPFSELn is shared by ten pins: change only this pin's field, in a single store. The kernel
    // (bcm2835_pinctrl_fsel_set) passes through input between two other functions, a rule it has
    // had since its first version without a stated cause; here one side is always output, and
    // that pause would leave the pin undriven on GPIO 2's pull-up, a flash of an LED that was
    // dark, for a guarantee that no datasheet asks for.
    const std::size_t offset = fsel_offset(pin_);
    const std::uint32_t others = block_->read(offset) & ~(fsel_mask << fsel_shift(pin_));
    block_->write(offset, others | fsel_bits(pin_, value));
}

}  // namespace flarepin::bcm2835
