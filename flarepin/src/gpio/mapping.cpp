#include "flarepin/gpio/mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"

namespace flarepin {
namespace {

[[noreturn]] void throw_open_failure(const std::string& path, int errnum) {
    const std::string what = "cannot open " + path + ": " + os_error_text(errnum);
    if (errnum == EACCES || errnum == EPERM) {
        throw error(error_kind::permission_denied, what,
                    path == "/dev/mem" ? "/dev/mem needs root: run as root, or use a kernel that "
                                         "provides /dev/gpiomem (Raspberry Pi OS)"
                                       : "add the user to the gpio group (sudo adduser $USER gpio, "
                                         "then log in again), or run as root");
    }
    if (errnum == ENOENT || errnum == ENXIO || errnum == ENODEV) {
        throw error(error_kind::no_device, what,
                    "this kernel gives no access to the GPIO block through " + path);
    }
    throw error(error_kind::os_error, what);
}

}  // namespace

mapped_register_block::mapped_register_block(const std::string& path, std::uint64_t offset,
                                             std::size_t size)
    : size_(size) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        throw error(error_kind::invalid_argument,
                    "offset " + hex_text(offset) + " is out of range");
    }
    const unique_fd fd = open_fd(path, O_RDWR | O_SYNC);
    if (!fd) {
        throw_open_failure(path, errno);
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                        static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) {
        const int errnum = errno;
        const std::string what = "the kernel refused to map " + std::to_string(size) +
                                 " bytes at " + hex_text(offset) + " of " + path + ": " +
                                 os_error_text(errnum);
        if (path == "/dev/mem" && offset > 0xffff'ffff && sizeof(void*) == 4) {
            throw error(error_kind::mapping_refused, what,
                        "this block lies above 4 GiB: use a 64-bit or LPAE kernel, "
                        "or /dev/gpiomem (Raspberry Pi OS)");
        }
        if (path == "/dev/mem") {
            throw error(error_kind::mapping_refused, what,
                        "boot the kernel with iomem=relaxed, or use a kernel that provides "
                        "/dev/gpiomem (Raspberry Pi OS)");
        }
        throw error(error_kind::mapping_refused, what);
    }
    registers_ = static_cast<volatile std::uint32_t*>(mapped);
    // The descriptor closes here; the mapping stays valid.
}

mapped_register_block::~mapped_register_block() {
    // const_cast only drops volatile, which munmap does not care for.
    munmap(const_cast<std::uint32_t*>(registers_), size_);
}

std::uint32_t mapped_register_block::read(std::size_t offset) {
    return registers_[offset / 4];
}

void mapped_register_block::write(std::size_t offset, std::uint32_t value) {
    registers_[offset / 4] = value;
}

}  // namespace flarepin
