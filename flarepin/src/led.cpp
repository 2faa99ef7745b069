#include "flarepin/led.hpp"

#include <set>
#include <string>

#include "flarepin/error.hpp"

namespace flarepin {
namespace {

// A pin held by one handle of this process; other processes know nothing of it.
class pin_claim {
public:
    explicit pin_claim(unsigned pin) : pin_(pin) {
        const std::lock_guard hold(lock());
        if (!claimed().insert(pin).second) {
            throw error(error_kind::pin_busy, "GPIO " + std::to_string(pin) +
                                                  " is already in use by this process");
        }
    }
    pin_claim(const pin_claim&) = delete;
    pin_claim& operator=(const pin_claim&) = delete;
    ~pin_claim() {
        const std::lock_guard hold(lock());
        claimed().erase(pin_);
    }

private:
    // The claims are the process's by nature: one set, behind one lock.
    static std::mutex& lock() {
        static std::mutex instance;
        return instance;
    }
    static std::set<unsigned>& claimed() {
        static std::set<unsigned> instance;
        return instance;
    }

    unsigned pin_;
};

}  // namespace

struct led::shared_pin {
    shared_pin(unsigned pin, const gpio_opener& gpio) : claim(pin), line(gpio(pin)) {}

    // Declared in release order, last first: the line puts the function back, then the claim goes.
    pin_claim claim;
    std::unique_ptr<output_line> line;
    std::mutex lock;
    std::atomic<bool> blinking{false};
};

led::led(unsigned pin, const gpio_opener& gpio) : pin_(std::make_shared<shared_pin>(pin, gpio)) {}

led::~led() = default;

void led::on() {
    stop();
    drive(level::high);
}

void led::off() {
    stop();
    drive(level::low);
}

void led::stop() {
    pin_->blinking.store(false);
    drive(level::low);
}

bool led::is_blinking() const noexcept { return pin_->blinking.load(); }

void led::drive(level value) {
    const std::lock_guard hold(pin_->lock);
    pin_->line->drive(value);
}

}  // namespace flarepin
