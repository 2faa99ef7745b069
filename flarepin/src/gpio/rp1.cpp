#include "gpio/rp1.hpp"

#include <memory>
#include <string>

#include "flarepin/error.hpp"
#include "gpio/pin_taken.hpp"

namespace flarepin::rp1 {

line::line(std::unique_ptr<register_block> block, unsigned pins, unsigned pin)
    : block_(std::move(block)), pin_(pin) {
    if (pin >= pins) {
        throw error(error_kind::invalid_pin, "GPIO " + std::to_string(pin) +
                                                 " does not exist: RP1 bank 0 has GPIO 0 to " +
                                                 std::to_string(pins - 1));
    }
    former_ctrl_ = block_->read(ctrl_offset(pin_));
    former_pad_ = block_->read(pad_offset(pin_));
    former_out_ = (block_->read(rio_out) & bank_bit(pin_)) != 0;
    former_oe_ = (block_->read(rio_oe) & bank_bit(pin_)) != 0;
    changed_ = (former_ctrl_ & (ctrl_funcsel | ctrl_outover | ctrl_oeover)) != funcsel_sys_rio ||
               (former_pad_ & (pad_input_enable | pad_output_disable)) != pad_input_enable ||
               !former_oe_;
    if (!changed_) {
        return;
    }
    // The kernel's order: output enable, pad, then the function in a single write. The level is
    // the one RIO_OUT already holds.
    put_bit(rio_oe, true);
    block_->write(pad_offset(pin_), (former_pad_ | pad_input_enable) & ~pad_output_disable);
    block_->write(ctrl_offset(pin_),
                  (former_ctrl_ & ~(ctrl_funcsel | ctrl_outover | ctrl_oeover)) | funcsel_sys_rio);
}

line::~line() {
    // Only a pin still in SYS_RIO gets its former state back: whoever chose another function
    // since, with no drive to see it, owns the pin now.
    if (!changed_ || (block_->read(ctrl_offset(pin_)) & ctrl_funcsel) != funcsel_sys_rio) {
        return;
    }
    // The function first, so that the pin leaves SYS_RIO before its bits change.
    block_->write(ctrl_offset(pin_), former_ctrl_);
    block_->write(pad_offset(pin_), former_pad_);
    put_bit(rio_oe, former_oe_);
    put_bit(rio_out, former_out_);
}

[[gnu::hot]] void line::check_still_output() {
    if (const auto funcsel = block_->read(ctrl_offset(pin_)) & ctrl_funcsel;
        funcsel != funcsel_sys_rio) [[unlikely]] {
        taken(funcsel);
    }
}

[[gnu::hot]] void line::drive(level value) {
    put_bit(rio_out, value == level::high);
}

void line::taken(std::uint32_t funcsel) {
    // Whoever set it owns the pin now: putting the former state back would take it from them.
    changed_ = false;
    throw_pin_taken(
        pin_, funcsel == funcsel_none ? "no function (an input)" : "a" + std::to_string(funcsel),
        funcsel == funcsel_i2c1);
}

void line::put_bit(std::size_t reg, bool set) {
    // RIO_OUT and RIO_OE are shared by the bank: only the aliases touch them.
    block_->write(reg + (set ? set_alias : clear_alias), bank_bit(pin_));
}

std::unique_ptr<output_line> make_line(std::unique_ptr<register_block> block, unsigned pins,
                                       unsigned pin) {
    return std::make_unique<line>(std::move(block), pins, pin);
}

}  // namespace flarepin::rp1
