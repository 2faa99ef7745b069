#include "sim_bcm2835.hpp"

namespace flarepin::testing {

using namespace bcm2835;

class sim_bcm2835::proxy final : public register_block {
  public:
    explicit proxy(std::shared_ptr<sim_bcm2835> chip) : chip_(std::move(chip)) {
        const std::lock_guard hold(chip_->lock_);
        ++chip_->attached_;
    }
    proxy(const proxy&) = delete;
    proxy& operator=(const proxy&) = delete;
    ~proxy() override {
        const std::lock_guard hold(chip_->lock_);
        --chip_->attached_;
    }
    std::uint32_t read(std::size_t offset) override { return chip_->read(offset); }
    void write(std::size_t offset, std::uint32_t value) override { chip_->write(offset, value); }

  private:
    std::shared_ptr<sim_bcm2835> chip_;
};

sim_bcm2835::sim_bcm2835(std::uint32_t gpfsel0, std::uint64_t latch) : latch_(latch) {
    fsel_[0] = gpfsel0;
}

std::unique_ptr<register_block> sim_bcm2835::block() {
    return std::make_unique<proxy>(shared_from_this());
}

std::unique_ptr<output_line> sim_bcm2835::output(unsigned pin, unsigned pin_count) {
    return std::make_unique<bcm2835::output>(block(), pin_count, pin);
}

std::vector<access> sim_bcm2835::log() const {
    const std::lock_guard hold(lock_);
    return log_;
}

bcm2835::function sim_bcm2835::function(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return static_cast<bcm2835::function>((fsel_[pin / 10] >> fsel_shift(pin)) & fsel_mask);
}

level sim_bcm2835::latch(unsigned pin) const {
    const std::lock_guard hold(lock_);
    return (latch_ >> pin) & 1 ? level::high : level::low;
}

int sim_bcm2835::attached() const {
    const std::lock_guard hold(lock_);
    return attached_;
}

std::uint32_t sim_bcm2835::read(std::size_t offset) {
    const std::lock_guard hold(lock_);
    std::uint32_t value = 0;
    if (offset < 0x18 && offset % 4 == 0) {
        value = fsel_[offset / 4];
    } else if (offset == gplev0 || offset == gplev0 + 4) {
        value = static_cast<std::uint32_t>(latch_ >> (offset == gplev0 ? 0 : 32));
    }
    record(access::kind::read, offset, value);
    return value;
}

void sim_bcm2835::write(std::size_t offset, std::uint32_t value) {
    const std::lock_guard hold(lock_);
    if (offset < 0x18 && offset % 4 == 0) {
        fsel_[offset / 4] = value & 0x3fff'ffff;
    } else if (offset == gpset0 || offset == gpset0 + 4) {
        latch_ |= std::uint64_t{value} << (offset == gpset0 ? 0 : 32);
    } else if (offset == gpclr0 || offset == gpclr0 + 4) {
        latch_ &= ~(std::uint64_t{value} << (offset == gpclr0 ? 0 : 32));
    }
    record(access::kind::write, offset, value);
}

void sim_bcm2835::record(access::kind op, std::size_t offset, std::uint32_t value) {
    log_.push_back({op, offset, value, std::chrono::steady_clock::now()});
    if (observer) {
        observer(log_.back());
    }
}

std::vector<level> drives(const std::vector<access>& log, unsigned pin) {
    std::vector<level> out;
    for (const auto& a : log) {
        if (a.op != access::kind::write || (a.value & bank_bit(pin)) == 0) {
            continue;
        }
        if (a.offset == bank_offset(gpset0, pin)) {
            out.push_back(level::high);
        } else if (a.offset == bank_offset(gpclr0, pin)) {
            out.push_back(level::low);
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
        const bool registers =
            a.offset % 4 == 0 && (a.offset < 0x18 || a.offset == gpset0 || a.offset == gpset0 + 4 ||
                                  a.offset == gpclr0 || a.offset == gpclr0 + 4 ||
                                  a.offset == gplev0 || a.offset == gplev0 + 4);
        const bool set_or_clear = a.offset >= gpset0 && a.offset < gplev0;
        if (!registers || (a.op == access::kind::read && set_or_clear)) {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace flarepin::testing
