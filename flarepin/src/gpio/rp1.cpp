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
    // Input enable too: a pin already driving, but that cannot read itself back, is set up anew.
    changed_ = !drives_rio_out({former_ctrl_, former_pad_, former_oe_}) ||
               (former_pad_ & pad_input_enable) == 0;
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
    // Only a pin that still drives what is written gets its former state back: whoever changed
    // it since (another function, an input, its output disabled), with no switch to see it, owns
    // the pin now.
    if (!changed_ || !drives_rio_out(read_output())) {
        return;
    }
    // The function first, so that the pin leaves SYS_RIO before its bits change.
    block_->write(ctrl_offset(pin_), former_ctrl_);
    block_->write(pad_offset(pin_), former_pad_);
    put_bit(rio_oe, former_oe_);
    put_bit(rio_out, former_out_);
}

[[gnu::hot]] void line::check_still_output() {
    if (const auto now = read_output(); !drives_rio_out(now)) [[unlikely]] {
        taken(now);
    }
}

[[gnu::hot]] pin_output line::read_output() {
    return {block_->read(ctrl_offset(pin_)), block_->read(pad_offset(pin_)),
            (block_->read(rio_oe) & bank_bit(pin_)) != 0};
}

[[gnu::hot]] void line::drive(level value) {
    put_bit(rio_out, value == level::high);
}

namespace {

// What took a pin whose function is SYS_RIO or none, as the end of "it has ...": in the order of
// the path from RIO_OUT to the pad.
const char* what_took_sys_rio(const pin_output& found) {
    if ((found.ctrl & ctrl_funcsel) == funcsel_none) {
        return "been set to no function (an input)";
    }
    if (!found.oe) {
        return "been made an input (output enable cleared)";
    }
    switch ((found.ctrl & ctrl_oeover) >> ctrl_oeover_shift) {
        case 1:
            return "had its output enable inverted by OEOVER";
        case 2:
            return "had its output forced off by OEOVER";
        case 3:
            return "had its output forced on by OEOVER";
        default:
            break;
    }
    switch ((found.ctrl & ctrl_outover) >> ctrl_outover_shift) {
        case 1:
            return "had its output inverted by OUTOVER";
        case 2:
            return "had its output forced low by OUTOVER";
        case 3:
            return "had its output forced high by OUTOVER";
        default:
            return "had its pad's output disabled";
    }
}

}  // namespace

void line::taken(const pin_output& found) {
    // Whoever set it owns the pin now: putting the former state back would take it from them.
    changed_ = false;
    const std::uint32_t funcsel = found.ctrl & ctrl_funcsel;
    if (funcsel == funcsel_sys_rio || funcsel == funcsel_none) {
        throw_pin_taken(pin_, what_took_sys_rio(found), {}, false);
    }
    throw_pin_taken(pin_, "been set to a", std::to_string(funcsel), funcsel == funcsel_i2c1);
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
