#include "flarepin/gpio/system.hpp"

#include "flarepin/board.hpp"
#include "flarepin/error.hpp"
#include "flarepin/gpio/bcm2835.hpp"
#include "flarepin/gpio/mapping.hpp"
#include "flarepin/gpio/rp1.hpp"

namespace flarepin {
namespace {

// The device files that reach a family's GPIO registers, best first, and how much to map.
struct access_path {
    const char* gpiomem;  // maps the registers at offset 0, whatever the offset asked for
    std::size_t size;
};

access_path access_for(gpio_family family) {
    switch (family) {
        case gpio_family::rp1:
            // The driver refuses a mapping shorter than the whole window.
            return {"/dev/gpiomem0", rp1::window_size};
        case gpio_family::bcm2835:
            break;
    }
    return {"/dev/gpiomem", bcm2835::block_size};
}

// The mapping, or nothing when the device file does not exist; any other failure throws.
std::unique_ptr<register_block> map_if_present(const char* path, std::uint64_t offset,
                                               std::size_t size) {
    try {
        return std::make_unique<mapped_register_block>(path, offset, size);
    } catch (const error& failure) {
        if (failure.kind() != error_kind::no_device) {
            throw;
        }
    }
    return nullptr;
}

std::unique_ptr<register_block> map_gpio_block(const board& found) {
    const access_path path = access_for(found.chip->family);
    if (auto block = map_if_present(path.gpiomem, 0, path.size)) {
        return block;
    }
    if (auto block = map_if_present("/dev/mem", found.gpio_base, path.size)) {
        return block;
    }
    throw error(error_kind::no_device,
                std::string("neither ") + path.gpiomem + " nor /dev/mem exists",
                "use a kernel that provides " + std::string(path.gpiomem) +
                    " (Raspberry Pi OS), or one with /dev/mem");
}

}  // namespace

std::unique_ptr<output_line> open_output(unsigned pin) {
    const board found = detect_board("/");
    auto block = map_gpio_block(found);
    switch (found.chip->family) {
        case gpio_family::rp1:
            return std::make_unique<rp1::output>(std::move(block), pin);
        case gpio_family::bcm2835:
            break;
    }
    return std::make_unique<bcm2835::output>(std::move(block), found.chip->pin_count, pin);
}

}  // namespace flarepin
