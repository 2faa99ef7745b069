#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>

#include "flarepin/error.hpp"
#include "flarepin/gpio/register_block.hpp"

namespace flarepin {

// A window of a file to map as registers, and what to tell a user who can't have it. The code
// that knows which part a file plays (gpio/device_files) writes the advice.
struct device_window {
    std::string path;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::string open_hint;   // when the file may not be opened
    std::string map_hint;    // when the kernel refuses the mapping with map_hint_errno
    int map_hint_errno = 0;  // the refusal map_hint fits; 0: any but a full address space
};

// What a file must be for the mapper to map it: the GPIO block's device files are character
// devices; the benchmark maps a plain file in their place.
enum class file_type { character_device, regular_file };

// Whether path lies on a file system mounted nodev, where no device file may be opened, whoever
// asks: /dev in some containers and sandboxes.
bool on_nodev_mount(const std::string& path);

// The failure to open window's file with errnum: permission_denied (EACCES, EPERM) with its
// open_hint, or the mount's where the file lies on_nodev_mount; no_device (ENOENT, ENXIO,
// ENODEV), else os_error; "cannot open <path>: <text>".
error open_failure(const device_window& window, int errnum,
                   std::source_location where = std::source_location::current());

// The kernel's refusal to map window with errnum: mapping_refused, "the kernel refused to map
// <size> bytes at <offset> of <path>: <text>", with map_hint where it fits errnum; an address
// space that is full (ENOMEM) is told as such.
error map_failure(const device_window& window, int errnum,
                  std::source_location where = std::source_location::current());

// Registers reached through a shared mapping of a file, with 32-bit volatile accesses only. Owns
// the mapping and unmaps it on destruction; the file itself is closed once mapped.
class mapped_register_block final : public register_block {
  public:
    // Maps window. Throws open_failure()'s errors, and mapping_refused when the kernel will not
    // map it.
    mapped_register_block(const device_window& window, file_type expected);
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
