#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flarepin/gpio/level.hpp"
#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"

namespace flarepin::testing {

// One entry of a chip's log, in the order the chip saw it: a register access, or, in the log
// file of a program whose standard output shares it, a line the program wrote.
struct access {
    enum class kind { read, write, line };
    kind op;
    std::size_t offset = 0;
    std::uint32_t value = 0;  // written, or returned by the read
    std::chrono::steady_clock::time_point at = {};
    std::string text = {};  // of a line
};

// A write that set a pin's output level, and when the chip saw it.
struct pin_drive {
    std::chrono::steady_clock::time_point at;
    level to;
    bool operator==(const pin_drive&) const = default;
};

// What accesses mean to a chip family: the simulated chips' rules, which the log's queries ask.
class chip_rules {
  public:
    virtual ~chip_rules() = default;
    // The level an access sets pin's output latch to, if any.
    virtual std::optional<level> drive_in(const access& a, unsigned pin) const = 0;
    // What an access writes to pin's function (its GPFSEL field; on RP1 its CTRL word), if any.
    virtual std::optional<std::uint32_t> function_write_in(const access& a, unsigned pin) const = 0;
    // Why an access is one that a driver must never make, if it is.
    virtual std::optional<std::string> forbidden_in(const access& a) const = 0;
    // The drives in entries that reach the pin: all of them, unless the family says otherwise.
    virtual std::vector<pin_drive> drives_in(const std::vector<access>& entries,
                                             unsigned pin) const;

  protected:
    chip_rules() = default;
    chip_rules(const chip_rules&) = default;
    chip_rules& operator=(const chip_rules&) = default;
};

// The ways another owner takes a pin, each written as its writer writes it (the family's model
// says which and how). Not every family has every way: an input is a function of its own on the
// BCM2835 family, and only RP1 has pads and overrides of its own to write.
enum class taking {
    i2c,                  // the I2C driver's function, as its pinmux sets it when it probes
    input,                // an input, as the kernel's GPIO driver makes it (libgpiod goes there)
    input_by_pinctrl,     // an input, as Raspberry Pi's pinctrl makes it (set N ip)
    no_function,          // no function at all (pinctrl's set N no)
    pad_output_disabled,  // the pad's output disabled (the kernel's output-enable setting off)
    oe_forced_off,        // CTRL's OEOVER set to force the output off (a raw write of CTRL)
    out_forced_low,       // CTRL's OUTOVER set to force the level low (a raw write of CTRL)
};
// "i2c", "input", "input-by-pinctrl", "no-function", "pad-output-disabled", "oe-forced-off",
// "out-forced-low", and back.
std::string taking_name(taking how);
std::optional<taking> taking_named(std::string_view name);

// What a chip saw, in order, with the one set of questions the tests ask of it.
class access_log {
  public:
    access_log(std::vector<access> entries, std::shared_ptr<const chip_rules> rules)
        : entries_(std::move(entries)), rules_(std::move(rules)) {}

    const std::vector<access>& entries() const { return entries_; }
    // The writes that drove pin, and when.
    std::vector<pin_drive> drives(unsigned pin) const;
    // The same, as levels only.
    std::vector<level> levels(unsigned pin) const;
    // The drives that changed pin's level, which was start before the first.
    std::vector<pin_drive> transitions(unsigned pin, level start) const;
    // What was written to pin's function, in order.
    std::vector<std::uint32_t> function_writes(unsigned pin) const;
    // The accesses a driver must never make, described, with their offsets in hex.
    std::vector<std::string> forbidden() const;
    // The lines written into the log, which only a program's standard output puts there.
    std::vector<std::string> lines() const;

  private:
    std::vector<access> entries_;
    std::shared_ptr<const chip_rules> rules_;
};

// A model of a GPIO block that logs every access in order, behind register blocks that tests
// hand to a backend. The chip families derive from it. Thread-safe.
class sim_chip : public chip_rules, public std::enable_shared_from_this<sim_chip> {
  public:
    // Room for the log up front, so that an access allocates nothing unless a test makes
    // thousands (failing_new.hpp counts the allocations of the code under test).
    sim_chip() { log_.reserve(4096); }
    sim_chip(const sim_chip&) = delete;
    sim_chip& operator=(const sim_chip&) = delete;

    // A register block that forwards to this model and keeps it alive.
    std::unique_ptr<register_block> block();
    // The family's backend holding pin as an output, over a new block().
    virtual std::unique_ptr<output_line> line(unsigned pin) = 0;

    access_log log() const;
    // Blocks that are attached now.
    int attached() const;

    // The model's view of pin: the level it drives, and all that a release must put back.
    virtual level latch(unsigned pin) const = 0;
    virtual bool is_output(unsigned pin) const = 0;
    virtual std::vector<std::uint32_t> pin_state(unsigned pin) const = 0;
    // Another owner's writes that take pin the way how says, which the log does not hold: the
    // I2C function, as i2c-bcm2835's (or RP1's) pinmux sets it when the driver probes, an input,
    // and the rest. Throws std::invalid_argument for a way the family does not have. The observer
    // may call it.
    virtual void take(unsigned pin, taking how) = 0;

    // Called under the model's lock for every access, after it is logged.
    std::function<void(const access&)> observer;

  protected:
    // Under lock_.
    virtual std::uint32_t model_read(std::size_t offset) = 0;
    virtual void model_write(std::size_t offset, std::uint32_t value) = 0;

    // Recursive: the observer, called under it, may take the pin.
    mutable std::recursive_mutex lock_;

  private:
    class proxy;
    std::vector<access> log_;
    int attached_ = 0;
};

}  // namespace flarepin::testing
