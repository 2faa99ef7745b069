/*
 * Chooses the output backend from the family's record and moves the mapped block into it, so the
 * returned line owns the registers; the family's pin_count goes along as the bound for pin.
 */
#include "gpio/family_output.hpp"

#include "gpio/bcm2835.hpp"
#include "gpio/rp1.hpp"

namespace flarepin {

std::unique_ptr<output_line> family_output(const gpio_family& family,
                                           std::unique_ptr<register_block> block, unsigned pin) {
    switch (family.backend) {
        case gpio_backend::bcm2835:
            return std::make_unique<bcm2835::output>(std::move(block), family.pin_count, pin);
        case gpio_backend::rp1:
            return std::make_unique<rp1::output>(std::move(block), family.pin_count, pin);
    }
    return nullptr;  // no other backend exists
}

}  // namespace flarepin
