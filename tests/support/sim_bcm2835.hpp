#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "flarepin/gpio/bcm2835.hpp"
#include "flarepin/gpio/register_block.hpp"

namespace flarepin::testing {

// One register access, in the order the chip saw it.
struct access {
    enum class kind { read, write };
    kind op;
    std::size_t offset;
    std::uint32_t value;  // written, or returned by the read
    std::chrono::steady_clock::time_point at;
};

// A model of a BCM2835-family GPIO block: GPFSEL0..5 hold functions, GPSET/GPCLR act on the
// output latch whatever the function and read as 0, GPLEV reads the latch; any other offset reads
// as 0 and counts as a bad access. Every access is logged. Thread-safe.
class sim_bcm2835 : public std::enable_shared_from_this<sim_bcm2835> {
  public:
    sim_bcm2835(std::uint32_t gpfsel0, std::uint64_t latch);

    // A register block that forwards to this model and keeps it alive.
    std::unique_ptr<register_block> block();
    // An output on pin over a new block(), as a board with pin_count pins would give it.
    std::unique_ptr<output_line> output(unsigned pin, unsigned pin_count = 54);

    std::vector<access> log() const;
    bcm2835::function function(unsigned pin) const;
    level latch(unsigned pin) const;
    // Blocks that are attached now.
    int attached() const;

    // Called under the model's lock for every access, after it is logged.
    std::function<void(const access&)> observer;

  private:
    class proxy;
    std::uint32_t read(std::size_t offset);
    void write(std::size_t offset, std::uint32_t value);
    void record(access::kind op, std::size_t offset, std::uint32_t value);

    mutable std::mutex lock_;
    std::uint32_t fsel_[6] = {};
    std::uint64_t latch_;
    std::vector<access> log_;
    int attached_ = 0;
};

// The drives of pin in a log, in order: a GPSET write with its bit is high, a GPCLR one low.
std::vector<level> drives(const std::vector<access>& log, unsigned pin);
// The function codes written to pin's GPFSEL field, in order.
std::vector<bcm2835::function> function_writes(const std::vector<access>& log, unsigned pin);
// Accesses that a driver must never make: reads of GPSET/GPCLR, offsets outside the registers.
std::vector<access> forbidden(const std::vector<access>& log);

}  // namespace flarepin::testing
