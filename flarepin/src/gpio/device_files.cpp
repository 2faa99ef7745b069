#include "flarepin/gpio/device_files.hpp"

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"

namespace flarepin {

device_window gpiomem_window(const gpio_family& family, const std::string& root) {
    return {.path = path_under(root, family.gpiomem),
            .offset = 0,
            .size = family.window_size,
            .open_hint =
                "add the user to the gpio group (sudo adduser $USER gpio, then log in "
                "again), or run as root",
            .map_hint = {}};
}

device_window devmem_window(const gpio_family& family, std::uint64_t gpio_base,
                            const std::string& root) {
    const std::string instead =
        "use a kernel that provides " + std::string(family.gpiomem) + " (Raspberry Pi OS)";
    // A 32-bit process reaches physical addresses above 4 GiB only through an LPAE or 64-bit
    // kernel.
    const bool beyond_reach = gpio_base > 0xffff'ffff && sizeof(void*) == 4;
    return {.path = path_under(root, "/dev/mem"),
            .offset = gpio_base,
            .size = family.window_size,
            .open_hint = "/dev/mem needs root: run as root, or " + instead,
            .map_hint = beyond_reach ? "this block lies above 4 GiB: use a 64-bit or LPAE "
                                       "kernel, or " +
                                           std::string(family.gpiomem) + " (Raspberry Pi OS)"
                                     : "boot the kernel with iomem=relaxed, or " + instead};
}

std::unique_ptr<register_block> map_device(const device_window& window) {
    return std::make_unique<mapped_register_block>(window, file_type::character_device);
}

namespace {

// The mapping, or nothing when the window's file does not exist; any other failure throws.
std::unique_ptr<register_block> map_if_present(const device_window& window,
                                               const window_mapper& map) {
    try {
        return map(window);
    } catch (const error& failure) {
        if (failure.kind() != error_kind::no_device) {
            throw;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<register_block> map_gpio_block(const board& found, const std::string& root,
                                               const window_mapper& map) {
    const gpio_family& family = *found.chip->gpio;
    const device_window gpiomem = gpiomem_window(family, root);
    if (auto block = map_if_present(gpiomem, map)) {
        return block;
    }
    const device_window devmem = devmem_window(family, found.gpio_base, root);
    if (auto block = map_if_present(devmem, map)) {
        return block;
    }
    throw error(error_kind::no_device,
                "neither " + gpiomem.path + " nor " + devmem.path + " exists",
                "use a kernel that provides " + std::string(family.gpiomem) +
                    " (Raspberry Pi OS), or one with /dev/mem");
}

std::unique_ptr<output_line> open_board_output(const std::string& root, unsigned pin,
                                               const window_mapper& map) {
    const board found = detect_board(root);
    return found.chip->gpio->output(map_gpio_block(found, root, map), pin);
}

}  // namespace flarepin
