#pragma once

#include <map>

#include "gpio/rp1.hpp"
#include "sim_chip.hpp"

namespace flarepin::testing {

// The state of one RP1 pin, as a release must leave it.
struct rp1_pin {
    std::uint32_t ctrl;
    std::uint32_t pad;
    bool out;
    bool oe;
};

// A model of RP1 bank 0: IO_BANK0 STATUS (read-only) and CTRL, SYS_RIO0 RIO_OUT, RIO_OE and
// RIO_SYNC_IN (read-only, OUT where OE is set), the pads, and every register's XOR, SET and
// CLR aliases. Forbidden: any other offset, reads of aliases, plain writes of the bank-wide
// RIO_OUT and RIO_OE, writes of read-only registers.
class sim_rp1 final : public sim_chip {
  public:
    // Pin 2 starts as given; the other pins have assorted states a backend must not disturb.
    explicit sim_rp1(rp1_pin pin2);

    std::unique_ptr<output_line> line(unsigned pin) override;
    level latch(unsigned pin) const override;
    bool is_output(unsigned pin) const override;
    std::vector<std::uint32_t> pin_state(unsigned pin) const override;
    // Every way, each as pinctrl-rp1.c or pinctrl's gpiochip_rp1.c writes it (sim_rp1.cpp).
    void take(unsigned pin, taking how) override;
    // Every register with pin's own and its bits of the bank-wide RIO words left out, for
    // "nothing else changed".
    std::map<std::size_t, std::uint32_t> registers_but(unsigned pin) const;

    std::optional<level> drive_in(const access& a, unsigned pin) const override;
    std::optional<std::uint32_t> function_write_in(const access& a, unsigned pin) const override;
    std::optional<std::string> forbidden_in(const access& a) const override;
    // RIO_OUT drives the pin only while its CTRL selects SYS_RIO.
    std::vector<pin_drive> drives_in(const std::vector<access>& entries,
                                     unsigned pin) const override;

  private:
    std::uint32_t model_read(std::size_t offset) override;
    void model_write(std::size_t offset, std::uint32_t value) override;

    std::map<std::size_t, std::uint32_t> regs_;  // by the register's own (unaliased) offset
    std::map<std::size_t, std::uint32_t> initial_;
};

}  // namespace flarepin::testing
