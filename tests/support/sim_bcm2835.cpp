/*
 * Keeps the function words in fsel_ and the output levels in latch_, changes them as register
 * accesses arrive, and tells afterwards what logged accesses meant. Accesses made through a block
 * reach model_read and model_write with lock_ already held, while the state queries and take lock
 * for themselves. drive_in, function_write_in and forbidden_in judge an access by its own fields,
 * so a log can be questioned after the state has moved on.
 */
#include "sim_bcm2835.hpp"

#include <stdexcept>

#include "flarepin/error.hpp"
#include "gpio/socs.hpp"

namespace flarepin::testing {

using namespace bcm2835;

namespace {

// Callers index fsel_ with offset / 4, which would round a misaligned offset such as 6 down to
// word 1.
bool is_fsel(std::size_t offset) {
    return offset < fsel_offset(60) && offset % 4 == 0;
}
bool is_set(std::size_t offset) {
    return offset == gpset0 || offset == gpset0 + 4;
}
bool is_clear(std::size_t offset) {
    return offset == gpclr0 || offset == gpclr0 + 4;
}
bool is_level(std::size_t offset) {
    return offset == gplev0 || offset == gplev0 + 4;
}
// Which half of the 64 pins a bank register at offset serves.
unsigned bank_shift(std::size_t offset, std::size_t first) {
    // Anything but first counts as the second bank, so callers check the offset beforehand.
    return offset == first ? 0 : 32;
}

}  // namespace

std::unique_ptr<output_line> sim_bcm2835::line(unsigned pin) {
    return family_.make_line(block(), family_.pin_count, pin);
}

level sim_bcm2835::latch(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return (latch_ >> pin) & 1 ? level::high : level::low;
}

bcm2835::function sim_bcm2835::function(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return static_cast<bcm2835::function>((fsel_.at(fsel_offset(pin) / 4) >> fsel_shift(pin)) &
                                          fsel_mask);
}

std::uint32_t sim_bcm2835::gpfsel(unsigned index) const {
    const std::lock_guard hold(lock_);
    return fsel_.at(index);
}

bool sim_bcm2835::is_output(unsigned pin) const {
    return function(pin) == function::output;
}

// The latch is left out: two equal states may still differ in level.
std::vector<std::uint32_t> sim_bcm2835::pin_state(unsigned pin) const {
    return {static_cast<std::uint32_t>(function(pin))};
}

void sim_bcm2835::take(unsigned pin, taking how) {
    bcm2835::function to{};
    switch (how) {
        case taking::i2c:
            to = function::alt0;
            break;
        case taking::input:
        case taking::input_by_pinctrl:
            to = function::input;
            break;
        default:
            throw std::invalid_argument("the BCM2835 family has no way " + taking_name(how));
    }
    const std::lock_guard hold(lock_);
    auto& word = fsel_.at(fsel_offset(pin) / 4);
    // Clearing the pin's own field first keeps the other pins of the word as they were.
    word = (word & ~(fsel_mask << fsel_shift(pin))) | fsel_bits(pin, to);
}

std::uint32_t sim_bcm2835::model_read(std::size_t offset) {
    if (is_fsel(offset)) {
        return fsel_.at(offset / 4);
    }
    if (is_level(offset)) {
        return static_cast<std::uint32_t>(latch_ >> bank_shift(offset, gplev0));
    }
    return 0;
}

void sim_bcm2835::model_write(std::size_t offset, std::uint32_t value) {
    if (is_fsel(offset)) {
        // Bits 30 and 31 are dropped and read back as 0, though the log keeps the value as
        // written.
        fsel_.at(offset / 4) = value & 0x3fff'ffff;
    } else if (is_set(offset)) {
        // Widened first, since shifting a 32-bit value by 32 is undefined. Writing 0x100 to gpset0
        // + 4 sets bit 8 + 32 = 40, so pin 40 goes high.
        latch_ |= std::uint64_t{value} << bank_shift(offset, gpset0);
    } else if (is_clear(offset)) {
        latch_ &= ~(std::uint64_t{value} << bank_shift(offset, gpclr0));
    }
}

// A write counts even where the pin already had that level; access_log::transitions drops such
// repeats.
std::optional<level> sim_bcm2835::drive_in(const access& a, unsigned pin) const {
    if (a.op != access::kind::write || (a.value & bank_bit(pin)) == 0) {
        return std::nullopt;
    }
    if (a.offset == bank_offset(gpset0, pin)) {
        return level::high;
    }
    if (a.offset == bank_offset(gpclr0, pin)) {
        return level::low;
    }
    return std::nullopt;
}

// Pins share a word, so a write meant for a neighbour is reported for this pin too, with its field
// perhaps unchanged.
std::optional<std::uint32_t> sim_bcm2835::function_write_in(const access& a, unsigned pin) const {
    if (a.op != access::kind::write || a.offset != fsel_offset(pin)) {
        return std::nullopt;
    }
    return (a.value >> fsel_shift(pin)) & fsel_mask;
}

std::optional<std::string> sim_bcm2835::forbidden_in(const access& a) const {
    if (!is_fsel(a.offset) && !is_set(a.offset) && !is_clear(a.offset) && !is_level(a.offset)) {
        return "access to offset " + hex_text(a.offset);
    }
    if (a.op == access::kind::read && (is_set(a.offset) || is_clear(a.offset))) {
        return "read of GPSET/GPCLR at " + hex_text(a.offset);
    }
    return std::nullopt;
}

std::vector<std::uint32_t> codes(std::initializer_list<bcm2835::function> functions) {
    std::vector<std::uint32_t> out;
    for (const auto f : functions) {
        out.push_back(static_cast<std::uint32_t>(f));
    }
    return out;
}

}  // namespace flarepin::testing
