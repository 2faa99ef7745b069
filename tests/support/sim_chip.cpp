#include "sim_chip.hpp"

namespace flarepin::testing {

class sim_chip::proxy final : public register_block {
  public:
    explicit proxy(std::shared_ptr<sim_chip> chip) : chip_(std::move(chip)) {
        const std::lock_guard hold(chip_->lock_);
        ++chip_->attached_;
    }
    proxy(const proxy&) = delete;
    proxy& operator=(const proxy&) = delete;
    ~proxy() override {
        const std::lock_guard hold(chip_->lock_);
        --chip_->attached_;
    }

    std::uint32_t read(std::size_t offset) override {
        const std::lock_guard hold(chip_->lock_);
        const std::uint32_t value = chip_->model_read(offset);
        record(access::kind::read, offset, value);
        return value;
    }
    void write(std::size_t offset, std::uint32_t value) override {
        const std::lock_guard hold(chip_->lock_);
        chip_->model_write(offset, value);
        record(access::kind::write, offset, value);
    }

  private:
    void record(access::kind op, std::size_t offset, std::uint32_t value) {
        chip_->log_.push_back({op, offset, value, std::chrono::steady_clock::now()});
        if (chip_->observer) {
            chip_->observer(chip_->log_.back());
        }
    }

    std::shared_ptr<sim_chip> chip_;
};

std::unique_ptr<register_block> sim_chip::block() {
    return std::make_unique<proxy>(shared_from_this());
}

std::vector<access> sim_chip::log() const {
    const std::lock_guard hold(lock_);
    return log_;
}

int sim_chip::attached() const {
    const std::lock_guard hold(lock_);
    return attached_;
}

std::vector<timed_drive> sim_chip::drives_of(unsigned pin) const {
    std::vector<timed_drive> out;
    for (const auto& a : log()) {
        if (const auto to = drive_in(a, pin)) {
            out.push_back({a.at, *to});
        }
    }
    return out;
}

std::vector<level> sim_chip::drives(unsigned pin) const {
    std::vector<level> out;
    for (const auto& d : drives_of(pin)) {
        out.push_back(d.to);
    }
    return out;
}

std::size_t sim_chip::function_writes(unsigned pin) const {
    std::size_t count = 0;
    for (const auto& a : log()) {
        count += function_write_in(a, pin) ? 1U : 0U;
    }
    return count;
}

std::vector<std::string> sim_chip::forbidden() const {
    std::vector<std::string> out;
    for (const auto& a : log()) {
        if (auto why = forbidden_in(a)) {
            out.push_back(std::move(*why));
        }
    }
    return out;
}

}  // namespace flarepin::testing
