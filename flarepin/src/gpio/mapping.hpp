#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "flarepin/error.hpp"
#include "gpio/register_block.hpp"

namespace flarepin {

// A window of a file to map as registers.
struct device_window {
    std::string path;
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

// What a file must be for the mapper to map it: the GPIO block's device files are character
// devices; the benchmark maps a plain file in their place.
enum class file_type { character_device, regular_file };

// Whether path lies on a file system mounted nodev, where no device file may be opened, whoever
// asks: /dev in some containers and sandboxes.
bool on_nodev_mount(const std::string& path);

// Whether a failure to open a file with errnum means that it is not there: ENOENT, or no driver
// behind its node (ENXIO, ENODEV).
bool means_absent(int errnum);

// The failure to open path with errnum: permission_denied (EACCES, EPERM), else os_error;
// "cannot open <path>: <text>", with the error number and no hint.
error open_failure(const std::string& path, int errnum,
                   std::source_location where = std::source_location::current());

// Maps window's file, or returns nullptr when it is absent (means_absent). Throws, with the error
// number and without a hint (the caller knows what the file is for): open_failure(); not_a_device
// when the file is not of type expected; mapping_refused, "the kernel refused to map <size> bytes
// at <offset> of <path>: <text>".
std::unique_ptr<register_block> map_window(const device_window& window, file_type expected);

// Registers reached through a shared mapping of a file, with 32-bit volatile accesses only. Owns
// the mapping and unmaps it on destruction; the file itself is closed once mapped.
class mapped_register_block final : public register_block {
  public:
    // Takes over a mapping of size bytes.
    mapped_register_block(volatile std::uint32_t* registers, std::size_t size)
        : registers_(registers), size_(size) {}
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
