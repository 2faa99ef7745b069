#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A drive of a pin, as the chip saw it.
struct timed_drive {
    std::chrono::steady_clock::time_point at;
    level to;
};

// A model of a GPIO block that logs every access in order, behind register blocks that tests
// hand to a backend. The chip families derive from it. Thread-safe.
class sim_chip : public std::enable_shared_from_this<sim_chip> {
  public:
    sim_chip() = default;
    sim_chip(const sim_chip&) = delete;
    sim_chip& operator=(const sim_chip&) = delete;
    virtual ~sim_chip() = default;

    // A register block that forwards to this model and keeps it alive.
    std::unique_ptr<register_block> block();
    // The family's backend holding pin as an output, over a new block().
    virtual std::unique_ptr<output_line> output(unsigned pin) = 0;

    std::vector<access> log() const;
    // Blocks that are attached now.
    int attached() const;

    // Writes that set pin's output level while it was an output.
    virtual std::vector<timed_drive> drives_of(unsigned pin) const;
    std::vector<level> drives(unsigned pin) const;
    // Writes that changed what pin is for (its function, and on RP1 its pad and enable).
    std::size_t function_writes(unsigned pin) const;
    // Accesses a driver must never make, described.
    std::vector<std::string> forbidden() const;

    // The model's view of pin: the level it drives, and all that a release must put back.
    virtual level latch(unsigned pin) const = 0;
    virtual bool is_output(unsigned pin) const = 0;
    virtual std::vector<std::uint32_t> pin_state(unsigned pin) const = 0;

    // Called under the model's lock for every access, after it is logged.
    std::function<void(const access&)> observer;

  protected:
    // Under lock_.
    virtual std::uint32_t model_read(std::size_t offset) = 0;
    virtual void model_write(std::size_t offset, std::uint32_t value) = 0;
    // What an access is to pin, for the queries above.
    virtual std::optional<level> drive_in(const access& a, unsigned pin) const = 0;
    virtual bool function_write_in(const access& a, unsigned pin) const = 0;
    virtual std::optional<std::string> forbidden_in(const access& a) const = 0;

    mutable std::mutex lock_;

  private:
    class proxy;
    std::vector<access> log_;
    int attached_ = 0;
};

}  // namespace flarepin::testing
