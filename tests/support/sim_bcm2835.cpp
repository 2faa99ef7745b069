#include "sim_bcm2835.hpp"

namespace flarepin::testing {

using namespace bcm2835;

namespace {

bool is_fsel(std::size_t offset) {
    return offset < 0x18 && offset % 4 == 0;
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

std::optional<std::string> forbidden_reason(const access& a) {
    if (!is_fsel(a.offset) && !is_set(a.offset) && !is_clear(a.offset) && !is_level(a.offset)) {
        return "access to offset " + std::to_string(a.offset);
    }
    if (a.op == access::kind::read && (is_set(a.offset) || is_clear(a.offset))) {
        return "read of GPSET/GPCLR at " + std::to_string(a.offset);
    }
    return std::nullopt;
}

}  // namespace

std::optional<level> drive_of(const access& a, unsigned pin) {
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

std::unique_ptr<output_line> sim_bcm2835::output(unsigned pin) {
    return std::make_unique<bcm2835::output>(block(), pin_count_, pin);
}

level sim_bcm2835::latch(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return (latch_ >> pin) & 1 ? level::high : level::low;
}

bcm2835::function sim_bcm2835::function(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return static_cast<bcm2835::function>((fsel_[pin / 10] >> fsel_shift(pin)) & fsel_mask);
}

bool sim_bcm2835::is_output(unsigned pin) const {
    return function(pin) == function::output;
}

std::vector<std::uint32_t> sim_bcm2835::pin_state(unsigned pin) const {
    return {static_cast<std::uint32_t>(function(pin))};
}

std::uint32_t sim_bcm2835::model_read(std::size_t offset) {
    if (is_fsel(offset)) {
        return fsel_[offset / 4];
    }
    if (is_level(offset)) {
        return static_cast<std::uint32_t>(latch_ >> (offset == gplev0 ? 0 : 32));
    }
    return 0;
}

void sim_bcm2835::model_write(std::size_t offset, std::uint32_t value) {
    if (is_fsel(offset)) {
        fsel_[offset / 4] = value & 0x3fff'ffff;
    } else if (is_set(offset)) {
        latch_ |= std::uint64_t{value} << (offset == gpset0 ? 0 : 32);
    } else if (is_clear(offset)) {
        latch_ &= ~(std::uint64_t{value} << (offset == gpclr0 ? 0 : 32));
    }
}

std::optional<level> sim_bcm2835::drive_in(const access& a, unsigned pin) const {
    return drive_of(a, pin);
}

bool sim_bcm2835::function_write_in(const access& a, unsigned pin) const {
    return a.op == access::kind::write && a.offset == fsel_offset(pin);
}

std::optional<std::string> sim_bcm2835::forbidden_in(const access& a) const {
    return forbidden_reason(a);
}

std::vector<level> drives(const std::vector<access>& log, unsigned pin) {
    std::vector<level> out;
    for (const auto& a : log) {
        if (const auto to = drive_of(a, pin)) {
            out.push_back(*to);
        }
    }
    return out;
}

std::vector<bcm2835::function> function_writes(const std::vector<access>& log, unsigned pin) {
    std::vector<bcm2835::function> out;
    for (const auto& a : log) {
        if (a.op == access::kind::write && a.offset == fsel_offset(pin)) {
            out.push_back(static_cast<bcm2835::function>((a.value >> fsel_shift(pin)) & fsel_mask));
        }
    }
    return out;
}

std::vector<access> forbidden(const std::vector<access>& log) {
    std::vector<access> out;
    for (const auto& a : log) {
        if (forbidden_reason(a)) {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace flarepin::testing
