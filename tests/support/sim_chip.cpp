/*
 * Passes register accesses from a block's proxy to the chip's model, logs them and tells the
 * observer, all under the chip's one lock. log() hands out a copy of the entries together with the
 * chip itself as the rules, and access_log's queries then read that copy without locking. Both
 * block() and log() use shared_from_this, so the chip must be owned by a shared_ptr.
 */
#include "sim_chip.hpp"

#include <array>
#include <utility>

namespace flarepin::testing {

namespace {

// Serves both directions of the lookup. The size must match the entries: a spare element would be
// zero-filled and give an empty name to taking::i2c.
constexpr std::array<std::pair<taking, std::string_view>, 7> taking_names{{
    {taking::i2c, "i2c"},
    {taking::input, "input"},
    {taking::input_by_pinctrl, "input-by-pinctrl"},
    {taking::no_function, "no-function"},
    {taking::pad_output_disabled, "pad-output-disabled"},
    {taking::oe_forced_off, "oe-forced-off"},
    {taking::out_forced_low, "out-forced-low"},
}};

}  // namespace

std::string taking_name(taking how) {
    for (const auto& [way, name] : taking_names) {
        if (way == how) {
            return std::string(name);
        }
    }
    // A way without an entry still gets a text, as callers build exception messages from it.
    return "?";
}

std::optional<taking> taking_named(std::string_view name) {
    for (const auto& [way, way_name] : taking_names) {
        if (way_name == name) {
            return way;
        }
    }
    return std::nullopt;
}

std::vector<pin_drive> chip_rules::drives_in(const std::vector<access>& entries,
                                             unsigned pin) const {
    std::vector<pin_drive> out;
    for (const auto& a : entries) {
        if (const auto to = drive_in(a, pin)) {
            out.push_back({a.at, *to});
        }
    }
    return out;
}

std::vector<pin_drive> access_log::drives(unsigned pin) const {
    return rules_->drives_in(entries_, pin);
}

std::vector<level> access_log::levels(unsigned pin) const {
    std::vector<level> out;
    for (const auto& d : drives(pin)) {
        out.push_back(d.to);
    }
    return out;
}

// From low, the drives high, high, low give two transitions, the first high and the low; a
// repeated level keeps the time of its first write.
std::vector<pin_drive> access_log::transitions(unsigned pin, level start) const {
    std::vector<pin_drive> out;
    level now = start;
    for (const auto& d : drives(pin)) {
        if (d.to != now) {
            out.push_back(d);
            now = d.to;
        }
    }
    return out;
}

std::vector<std::uint32_t> access_log::function_writes(unsigned pin) const {
    std::vector<std::uint32_t> out;
    for (const auto& a : entries_) {
        if (const auto value = rules_->function_write_in(a, pin)) {
            out.push_back(*value);
        }
    }
    return out;
}

std::vector<std::string> access_log::forbidden() const {
    std::vector<std::string> out;
    for (const auto& a : entries_) {
        // A line's offset is the default 0, which a family's rules could take for a real register.
        if (a.op == access::kind::line) {
            continue;
        }
        if (auto why = rules_->forbidden_in(a)) {
            out.push_back(std::move(*why));
        }
    }
    return out;
}

std::vector<std::string> access_log::lines() const {
    std::vector<std::string> out;
    for (const auto& a : entries_) {
        if (a.op == access::kind::line) {
            out.push_back(a.text);
        }
    }
    return out;
}

// Counts itself in attached_ for as long as it lives. The destructor's guard is released before
// chip_ is destroyed, so the last proxy can free the chip without its mutex being held.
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
        // The value is fixed before the observer runs, so a pin taken there shows from the next
        // read on.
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
    // Called with lock_ held, which keeps the entries' times in the order of the log.
    void record(access::kind op, std::size_t offset, std::uint32_t value) {
        chip_->log_.push_back({op, offset, value, std::chrono::steady_clock::now()});
        if (chip_->observer) {
            // The observer gets a reference into log_. Calling take from it adds no entry, but a
            // register access would, and could move the entries when the vector grows.
            chip_->observer(chip_->log_.back());
        }
    }

    std::shared_ptr<sim_chip> chip_;
};

std::unique_ptr<register_block> sim_chip::block() {
    return std::make_unique<proxy>(shared_from_this());
}

access_log sim_chip::log() const {
    const std::lock_guard hold(lock_);
    return {log_, shared_from_this()};
}

int sim_chip::attached() const {
    const std::lock_guard hold(lock_);
    return attached_;
}

}  // namespace flarepin::testing
