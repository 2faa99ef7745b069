#pragma once

#include <cstddef>
#include <cstdint>

namespace flarepin {

// A window of 32-bit device registers addressed by byte offset: the one seam between the GPIO
// backends and the hardware, so that tests can put a model of the chip in its place.
class register_block {
  public:
    virtual ~register_block() = default;
    virtual std::uint32_t read(std::size_t offset) = 0;
    virtual void write(std::size_t offset, std::uint32_t value) = 0;

  protected:
    register_block() = default;
    register_block(const register_block&) = default;
    register_block& operator=(const register_block&) = default;
};

}  // namespace flarepin
