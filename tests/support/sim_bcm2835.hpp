#pragma once

#include "flarepin/gpio/bcm2835.hpp"
#include "sim_chip.hpp"

namespace flarepin::testing {

// A model of a BCM2835-family GPIO block: GPFSEL0..5 hold functions, GPSET/GPCLR act on the
// output latch whatever the function and read as 0, GPLEV reads the latch; any other offset
// reads as 0 and is forbidden, as are reads of GPSET/GPCLR (a read-modify-write of them).
class sim_bcm2835 final : public sim_chip {
  public:
    sim_bcm2835(std::uint32_t gpfsel0, std::uint64_t latch, unsigned pin_count = 54)
        : latch_(latch), pin_count_(pin_count) {
        fsel_[0] = gpfsel0;
    }

    std::unique_ptr<output_line> output(unsigned pin) override;
    level latch(unsigned pin) const override;
    bool is_output(unsigned pin) const override;
    std::vector<std::uint32_t> pin_state(unsigned pin) const override;
    bcm2835::function function(unsigned pin) const;

  private:
    std::uint32_t model_read(std::size_t offset) override;
    void model_write(std::size_t offset, std::uint32_t value) override;
    std::optional<level> drive_in(const access& a, unsigned pin) const override;
    bool function_write_in(const access& a, unsigned pin) const override;
    std::optional<std::string> forbidden_in(const access& a) const override;

    std::uint32_t fsel_[6] = {};
    std::uint64_t latch_;
    unsigned pin_count_;
};

// The same, for logs read back from a program on the simulated block: what an access drives pin
// to, if anything; the drives of pin; the function codes written to its field; the forbidden
// accesses.
std::optional<level> drive_of(const access& a, unsigned pin);
std::vector<level> drives(const std::vector<access>& log, unsigned pin);
std::vector<bcm2835::function> function_writes(const std::vector<access>& log, unsigned pin);
std::vector<access> forbidden(const std::vector<access>& log);

}  // namespace flarepin::testing
