#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"
#include "gpio/socs.hpp"

namespace flarepin::rp1 {

// Bank 0 of the RP1 south bridge's GPIO (its record, rp1_family, has the window and the pins), in
// the window that /dev/gpiomem0 maps (raspberrypi/linux pinctrl-rp1.c, rp1.dtsi).
inline constexpr std::size_t io_bank0 = 0x00000;    // GPIOn_STATUS at 8n, GPIOn_CTRL at 8n + 4
inline constexpr std::size_t sys_rio0 = 0x10000;    // registered I/O: RIO_OUT, RIO_OE, RIO_SYNC_IN
inline constexpr std::size_t pads_bank0 = 0x20000;  // pad of pin n at 4 + 4n
inline constexpr std::size_t window_size = rp1_family.window_size;
inline constexpr unsigned pin_count = rp1_family.pin_count;

// Every register has aliases that act on the bits written as 1, so that bits shared by the
// bank's pins change without a read-modify-write.
inline constexpr std::size_t xor_alias = 0x1000;
inline constexpr std::size_t set_alias = 0x2000;
inline constexpr std::size_t clear_alias = 0x3000;

inline constexpr std::size_t rio_out = sys_rio0 + 0x0;      // the level each output drives
inline constexpr std::size_t rio_oe = sys_rio0 + 0x4;       // output enable
inline constexpr std::size_t rio_sync_in = sys_rio0 + 0x8;  // the level seen at each pin

constexpr std::size_t ctrl_offset(unsigned pin) {
    return io_bank0 + (std::size_t{8} * pin) + 4;
}
constexpr std::size_t pad_offset(unsigned pin) {
    return pads_bank0 + 4 + (std::size_t{4} * pin);
}
constexpr std::uint32_t bank_bit(unsigned pin) {
    return std::uint32_t{1} << pin;
}

// GPIOn_CTRL fields.
inline constexpr std::uint32_t ctrl_funcsel = 0x1f;  // bits 4:0, the pin's function
// OUTOVER: 0 the function's level, 1 inverted, 2 low, 3 high. OEOVER: 0 the function's output
// enable, 1 inverted, 2 off, 3 on.
inline constexpr unsigned ctrl_outover_shift = 12;
inline constexpr unsigned ctrl_oeover_shift = 14;
inline constexpr std::uint32_t ctrl_outover = 0x3U << ctrl_outover_shift;
inline constexpr std::uint32_t ctrl_oeover = 0x3U << ctrl_oeover_shift;
inline constexpr std::uint32_t funcsel_sys_rio = 5;  // plain GPIO through SYS_RIO
inline constexpr std::uint32_t funcsel_none = 0x1f;  // no function: the pin is an input
// a3 of GPIO 2 and 3 is I2C1 (pin_taken.hpp).
inline constexpr std::uint32_t funcsel_i2c1 = 3;
// Pad fields.
inline constexpr std::uint32_t pad_input_enable = 1U << 6;
inline constexpr std::uint32_t pad_output_disable = 1U << 7;

// What a pin's registers say of its output: its CTRL and pad words and its RIO_OE bit.
struct pin_output {
    std::uint32_t ctrl;
    std::uint32_t pad;
    bool oe;
};

// Whether the pin drives the level its RIO_OUT bit holds: SYS_RIO with neither override, its
// RIO_OE bit set and its pad's output not disabled. The function alone does not say it: the
// kernel's driver, libgpiod through it and pinctrl make a pin an input by clearing its RIO_OE bit
// and leave the function SYS_RIO.
constexpr bool drives_rio_out(const pin_output& p) {
    return (p.ctrl & (ctrl_funcsel | ctrl_outover | ctrl_oeover)) == funcsel_sys_rio && p.oe &&
           (p.pad & pad_output_disable) == 0;
}

static_assert(ctrl_offset(2) == 0x14 && pad_offset(2) == 0x2000c);
static_assert(rio_out + set_alias == 0x12000 && rio_oe + clear_alias == 0x13004);
static_assert(ctrl_offset(pin_count - 1) < sys_rio0 && pad_offset(pin_count - 1) < window_size);

// A pin of RP1 bank 0 held as an output. The check at each switch and the release ask the same
// question, drives_rio_out: a pin that fails it has been taken by another owner.
class line final : public output_line {
  public:
    // Makes pin an output: output enable, pad with input on and output not disabled, then the
    // SYS_RIO function without overrides, keeping the level RIO_OUT holds. Unless the pin was
    // such an output already, remembers its CTRL and pad words and its RIO_OUT and RIO_OE bits,
    // and puts them back on destruction. Throws error invalid_pin when pin is not below pins,
    // which bank 0's pin_count bounds.
    line(std::unique_ptr<register_block> block, unsigned pins, unsigned pin);
    line(const line&) = delete;
    line& operator=(const line&) = delete;
    ~line() override;

    void drive(level value) override;
    void check_still_output() override;

  private:
    pin_output read_output();
    [[noreturn]] void taken(const pin_output& found);
    void put_bit(std::size_t reg, bool set);

    std::unique_ptr<register_block> block_;
    unsigned pin_;
    std::uint32_t former_ctrl_;
    std::uint32_t former_pad_;
    bool former_out_;
    bool former_oe_;
    bool changed_;
};

}  // namespace flarepin::rp1
