/*
 * Keeps a register map that stands in for RP1's bank 0 and judges logged accesses to it.
 * model_read and model_write strip the alias bits from an offset and work on the one stored word,
 * while take() edits the same words directly, as another owner of the pin would. drive_in,
 * function_write_in and forbidden_in look only at the access they are given, and drives_in replays
 * a whole log from the CTRL value saved at construction. The state queries and take() hold lock_
 * while they use regs_.
 */
#include "sim_rp1.hpp"

#include "flarepin/error.hpp"
#include "gpio/socs.hpp"

namespace flarepin::testing {

using namespace rp1;

namespace {

constexpr std::size_t alias_bits = 0x3000;

// Expects an offset with its alias bits already removed. The pads' range starts at the voltage
// select word, so that counts as a register too.
bool is_register(std::size_t base) {
    if (base % 4 != 0) {
        return false;
    }
    if (base < io_bank0 + (std::size_t{8} * pin_count)) {
        return true;  // STATUS and CTRL of each pin
    }
    if (base == rio_out || base == rio_oe || base == rio_sync_in) {
        return true;
    }
    return base >= pads_bank0 && base <= pad_offset(pin_count - 1);
}

// STATUS and CTRL alternate, so in IO_BANK0 a multiple of 8 is a STATUS: pin 2 has its STATUS at
// 0x10 from the start of the block and its CTRL in the word after.
bool is_read_only(std::size_t base) {
    return base == rio_sync_in || (base < io_bank0 + (std::size_t{8} * pin_count) && base % 8 == 0);
}

}  // namespace

sim_rp1::sim_rp1(rp1_pin pin2) {
    for (unsigned pin = 0; pin < pin_count; ++pin) {
        regs_[io_bank0 + (std::size_t{8} * pin)] = 0x0400'0000 | pin;  // STATUS
        // Neighbours differ so that a stray write shows up: pin 3 gets 0x1f, pin 4 0x3004 and pin
        // 5 0x3005. Pin 2's values from this loop are replaced below.
        regs_[ctrl_offset(pin)] = pin % 3 == 0 ? 0x1f : 0x0000'3004 | (pin & 0x3);
        regs_[pad_offset(pin)] = 0x56 | (pin % 2 == 0 ? pad_output_disable : 0);
    }
    regs_[pads_bank0] = 0;  // voltage select
    regs_[rio_out] = 0x0a50'0a50;
    regs_[rio_oe] = 0x00f0'00f0;
    regs_[rio_sync_in] = 0;
    regs_[ctrl_offset(2)] = pin2.ctrl;
    regs_[pad_offset(2)] = pin2.pad;
    regs_[rio_out] = (regs_[rio_out] & ~bank_bit(2)) | (pin2.out ? bank_bit(2) : 0);
    regs_[rio_oe] = (regs_[rio_oe] & ~bank_bit(2)) | (pin2.oe ? bank_bit(2) : 0);
    // Must come last, after pin 2's own values are in, because drives_in starts from this copy.
    initial_ = regs_;
}

// Entries must begin at the model's start, since CTRL is followed from its initial value. A set of
// RIO_OUT logged while CTRL still selects I2C1 changes the latch but is left out here.
std::vector<pin_drive> sim_rp1::drives_in(const std::vector<access>& entries, unsigned pin) const {
    // Follow CTRL through the log.
    std::uint32_t ctrl = initial_.at(ctrl_offset(pin));
    std::vector<pin_drive> out;
    for (const auto& a : entries) {
        if (const auto written = function_write_in(a, pin)) {
            ctrl = *written;  // the backend writes CTRL plainly
        } else if (const auto to = drive_in(a, pin);
                   to && (ctrl & ctrl_funcsel) == funcsel_sys_rio) {
            out.push_back({a.at, *to});
        }
    }
    return out;
}

std::unique_ptr<output_line> sim_rp1::line(unsigned pin) {
    return rp1_family.make_line(block(), rp1_family.pin_count, pin);
}

// Tells RIO_OUT's bit whether or not the pin is enabled as an output.
level sim_rp1::latch(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return (regs_.at(rio_out) & bank_bit(pin)) != 0 ? level::high : level::low;
}

bool sim_rp1::is_output(unsigned pin) const {
    const std::lock_guard hold(lock_);
    const std::uint32_t ctrl = regs_.at(ctrl_offset(pin));
    const std::uint32_t pad = regs_.at(pad_offset(pin));
    // One comparison covers three fields: it holds only if FUNCSEL is SYS_RIO and both override
    // fields are zero.
    return (ctrl & (ctrl_funcsel | ctrl_outover | ctrl_oeover)) == funcsel_sys_rio &&
           (regs_.at(rio_oe) & bank_bit(pin)) != 0 && (pad & pad_input_enable) != 0 &&
           (pad & pad_output_disable) == 0;
}

std::vector<std::uint32_t> sim_rp1::pin_state(unsigned pin) const {
    const std::lock_guard hold(lock_);
    // The same order as rp1_pin's fields: CTRL, pad, OUT, OE.
    return {regs_.at(ctrl_offset(pin)), regs_.at(pad_offset(pin)), (regs_.at(rio_out) >> pin) & 1,
            (regs_.at(rio_oe) >> pin) & 1};
}

void sim_rp1::take(unsigned pin, taking how) {
    const std::lock_guard hold(lock_);
    auto& ctrl = regs_.at(ctrl_offset(pin));
    auto& pad = regs_.at(pad_offset(pin));
    auto& oe = regs_.at(rio_oe);
    const std::uint32_t overrides = ctrl_outover | ctrl_oeover;
    // The kernel's function setting: the pad's input on and output not disabled, then CTRL with
    // the function and without overrides, in one write.
    const auto kernel_function = [&](std::uint32_t funcsel) {
        pad = (pad | pad_input_enable) & ~pad_output_disable;
        ctrl = (ctrl & ~(ctrl_funcsel | overrides)) | funcsel;
    };
    switch (how) {
        case taking::i2c:  // the I2C driver's pinmux: a3
            // RIO_OUT and RIO_OE keep their bits, so only CTRL shows that the pin is no longer
            // ours.
            kernel_function(funcsel_i2c1);
            break;
        case taking::input:  // rp1_gpio_direction_input: RIO_OE's clear alias, then SYS_RIO
            oe &= ~bank_bit(pin);
            kernel_function(funcsel_sys_rio);
            break;
        case taking::input_by_pinctrl:  // RIO_OE's clear alias, the function alone, then the pad
            oe &= ~bank_bit(pin);
            // Unlike kernel_function, this leaves the overrides in CTRL as they were.
            ctrl = (ctrl & ~ctrl_funcsel) | funcsel_sys_rio;
            pad = (pad | pad_input_enable) & ~pad_output_disable;
            break;
        case taking::no_function:  // the function alone, then the pad: input off, output disabled
            ctrl = (ctrl & ~ctrl_funcsel) | funcsel_none;
            pad = (pad & ~pad_input_enable) | pad_output_disable;
            break;
        case taking::pad_output_disabled:  // PIN_CONFIG_OUTPUT_ENABLE 0: the pad's OD alone
            pad |= pad_output_disable;
            break;
        case taking::oe_forced_off:
            // FUNCSEL stays as it was, so a check of the function alone would miss this; is_output
            // turns false because the override field is no longer zero.
            ctrl = (ctrl & ~ctrl_oeover) | (2U << ctrl_oeover_shift);
            break;
        case taking::out_forced_low:
            ctrl = (ctrl & ~ctrl_outover) | (2U << ctrl_outover_shift);
            break;
    }
}

std::map<std::size_t, std::uint32_t> sim_rp1::registers_but(unsigned pin) const {
    const std::lock_guard hold(lock_);
    auto out = regs_;
    out.erase(ctrl_offset(pin));
    out.erase(pad_offset(pin));
    // Computed on each read, so the stored word tells nothing. The pin's STATUS can stay in, as
    // neither model_write nor take() changes it.
    out.erase(rio_sync_in);
    out[rio_out] &= ~bank_bit(pin);
    out[rio_oe] &= ~bank_bit(pin);
    return out;
}

std::uint32_t sim_rp1::model_read(std::size_t offset) {
    const std::size_t base = offset & ~alias_bits;
    if (!is_register(base)) {
        return 0;
    }
    if (base == rio_sync_in) {
        // With the starting words and pin 2's OE clear, 0x0a50'0a50 & 0x00f0'00f0 reads as
        // 0x0050'0050: pins 4, 6, 20 and 22 are high.
        return regs_[rio_out] & regs_[rio_oe];
    }
    return regs_[base];
}

void sim_rp1::model_write(std::size_t offset, std::uint32_t value) {
    const std::size_t base = offset & ~alias_bits;
    // Checked before regs_ is indexed, because indexing an unknown offset would add a word to the
    // map and registers_but would show it.
    if (!is_register(base) || is_read_only(base)) {
        return;
    }
    std::uint32_t& reg = regs_[base];
    switch (offset & alias_bits) {
        case 0:
            reg = value;
            break;
        case xor_alias:
            reg ^= value;
            break;
        case set_alias:
            // Writing 0x4 here with RIO_OUT at 0x0a50'0a50 gives 0x0a50'0a54: pin 2 goes high and
            // the other pins keep their bits.
            reg |= value;
            break;
        case clear_alias:
            reg &= ~value;
            break;
        default:
            break;
    }
}

// Judges the access without looking at the latch, so driving a level the pin already has still
// counts as a drive.
std::optional<level> sim_rp1::drive_in(const access& a, unsigned pin) const {
    if (a.op != access::kind::write || (a.value & bank_bit(pin)) == 0) {
        return std::nullopt;
    }
    if (a.offset == rio_out + set_alias) {
        return level::high;
    }
    if (a.offset == rio_out + clear_alias) {
        return level::low;
    }
    return std::nullopt;
}

// Returns the value as written, which is the new content of CTRL only for a write without an
// alias.
std::optional<std::uint32_t> sim_rp1::function_write_in(const access& a, unsigned pin) const {
    if (a.op != access::kind::write || (a.offset & ~alias_bits) != ctrl_offset(pin)) {
        return std::nullopt;
    }
    return a.value;
}

std::optional<std::string> sim_rp1::forbidden_in(const access& a) const {
    const std::size_t base = a.offset & ~alias_bits;
    const std::string where = hex_text(a.offset);
    // Also catches the offset ~0 that read_sim_log gives a line it cannot parse.
    if (a.offset >= window_size || !is_register(base)) {
        return "access to offset " + where;
    }
    if (a.op == access::kind::read && base != a.offset) {
        return "read of an alias at " + where;
    }
    if (a.op == access::kind::write && is_read_only(base)) {
        return "write of a read-only register at " + where;
    }
    // A plain write replaces the bits of all pins in the bank, so a change made by another owner
    // since the word was read would be lost. CTRL and the pads belong to one pin each and may be
    // written plainly.
    if (a.op == access::kind::write && base == a.offset && (base == rio_out || base == rio_oe)) {
        return "plain write of a bank-wide SYS_RIO register at " + where;
    }
    return std::nullopt;
}

}  // namespace flarepin::testing
