#pragma once

#include <array>
#include <initializer_list>

#include "gpio/bcm2835.hpp"
#include "gpio/socs.hpp"
#include "sim_chip.hpp"

namespace flarepin::testing {

// A model of a BCM2835-family GPIO block: GPFSEL0..5 hold functions, GPSET/GPCLR act on the
// output latch whatever the function and read as 0, GPLEV reads the latch; any other offset
// reads as 0 and is forbidden, as are reads of GPSET/GPCLR (a read-modify-write of them).
class sim_bcm2835 final : public sim_chip {
  public:
    // GPFSEL0..5 and the output latch of pins 0-63 at start.
    explicit sim_bcm2835(std::array<std::uint32_t, 6> gpfsel = {}, std::uint64_t latch = 0,
                         const gpio_family& family = bcm2835_family)
        : fsel_(gpfsel), latch_(latch), family_(family) {}
    // The other GPFSEL words zero.
    sim_bcm2835(std::uint32_t gpfsel0, std::uint64_t latch)
        : sim_bcm2835(std::array<std::uint32_t, 6>{gpfsel0}, latch) {}

    std::unique_ptr<output_line> line(unsigned pin) override;
    level latch(unsigned pin) const override;
    bool is_output(unsigned pin) const override;
    std::vector<std::uint32_t> pin_state(unsigned pin) const override;
    // The I2C function (ALT0) or an input (the kernel writes both, and pinctrl an input).
    void take(unsigned pin, taking how) override;
    bcm2835::function function(unsigned pin) const;
    std::uint32_t gpfsel(unsigned index) const;

    std::optional<level> drive_in(const access& a, unsigned pin) const override;
    std::optional<std::uint32_t> function_write_in(const access& a, unsigned pin) const override;
    std::optional<std::string> forbidden_in(const access& a) const override;

  private:
    std::uint32_t model_read(std::size_t offset) override;
    void model_write(std::size_t offset, std::uint32_t value) override;

    std::array<std::uint32_t, 6> fsel_;
    std::uint64_t latch_;
    const gpio_family& family_;
};

// Function codes as the log's function_writes() gives them.
std::vector<std::uint32_t> codes(std::initializer_list<bcm2835::function> functions);

}  // namespace flarepin::testing
