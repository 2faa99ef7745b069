#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flarepin/gpio/register_block.hpp"

namespace flarepin {

// Registers reached through a shared mapping of a device file, with 32-bit volatile accesses
// only. Owns the mapping and unmaps it on destruction; the file itself is closed once mapped.
class mapped_register_block final : public register_block {
  public:
    // Maps size bytes of path at offset. Throws error: permission_denied when the file may not be
    // opened, no_device when it does not exist, mapping_refused when the kernel will not map it.
    mapped_register_block(const std::string& path, std::uint64_t offset, std::size_t size);
    mapped_register_block(const mapped_register_block&) = delete;
    mapped_register_block& operator=(const mapped_register_block&) = delete;
    ~mapped_register_block() override;

    std::uint32_t read(std::size_t offset) override;
    void write(std::size_t offset, std::uint32_t value) override;

  private:
    volatile std::uint32_t* registers_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace flarepin
