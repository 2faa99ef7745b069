#include "flarepin/led.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>

#include "base/thread.hpp"
#include "flarepin/error.hpp"
#include "flarepin/wait.hpp"
#include "gpio/output_line.hpp"

namespace flarepin {
namespace {

// A pin claimed by a handle of this process. The claim binds this process only: another
// process can still drive the pin.
class pin_claim {
  public:
    explicit pin_claim(unsigned pin) : pin_(pin) {
        const std::lock_guard hold(lock());
        if (!claimed().insert(pin).second) {
            throw error(error_kind::pin_busy,
                        "GPIO " + std::to_string(pin) + " is already in use by this process");
        }
    }
    pin_claim(const pin_claim&) = delete;
    pin_claim& operator=(const pin_claim&) = delete;
    ~pin_claim() {
        const std::lock_guard hold(lock());
        claimed().erase(pin_);
    }

    unsigned pin() const noexcept { return pin_; }

  private:
    // One set of claims for the whole process, guarded by one mutex.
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

    // One step of the blink activity: drives the pin to level unless blinking has stopped, then
    // reports the switch to the watch. Tells whether blinking goes on.
    [[gnu::hot]] bool step(level value, const switch_watch& watch) {
        if (!drive_while_blinking(value)) {
            return false;
        }
        if (watch) {
            watch(value);
        }
        return true;
    }

    // Drives the pin unless blinking has stopped, which an activity must then leave alone.
    [[gnu::hot]] bool drive_while_blinking(level value) {
        const std::lock_guard hold(lock);
        if (blinking.load() == 0) {
            return false;
        }
        line->check_still_output();
        line->drive(value);
        return true;
    }

    // Waits for duration, or less when blinking stops; tells whether blinking goes on. Throws
    // error os_error where the wait fails, rather than go on at once. No lock is held: stop
    // clears the flag before it wakes the word, and a wait that begins after the clearing ends
    // at once, since the word no longer holds what it waits on.
    [[gnu::hot]] bool wait_while_blinking(std::chrono::milliseconds duration) {
        const timespec deadline = monotonic_deadline(duration);
        while (blinking.load() != 0) {
            if (wait_on(blinking, 1, deadline)) {
                return blinking.load() != 0;
            }
        }
        return false;
    }

    // Ends the process for a failure on the activity's thread, having given the pin back its
    // former function, as the main thread's handle does when a failure unwinds it. The lock is
    // kept to the end: no drive of the handle's comes after the release.
    [[noreturn]] void fail_from_activity(const std::exception_ptr& failure,
                                         failure_handler on_failure) noexcept {
        lock.lock();
        line.reset();
        if (on_failure != nullptr) {
            on_failure(failure);
        }
        std::rethrow_exception(failure);  // leaves a noexcept function, so std::terminate runs
    }

    // Clears the flag and wakes a waiting activity, which then ends without driving the pin.
    // When the LED was not blinking, no activity is waiting, so there is nobody to wake: every
    // on() and off() of a LED that does not blink then costs one exchange under the lock and no
    // system call.
    [[gnu::hot]] void stop_blinking() {
        std::uint32_t was_blinking = 0;
        {
            // Under the lock, so that no drive of the activity's comes after it.
            const std::lock_guard hold(lock);
            was_blinking = blinking.exchange(0);
        }
        if (was_blinking != 0) {
            wake_all(blinking);
        }
    }

    // Destroyed in reverse order: the line restores the pin's function before the claim is freed.
    pin_claim claim;
    std::unique_ptr<output_line> line;
    std::mutex lock;
    // 1 while blinking; a futex word, which a waiting activity is woken on when stop clears it.
    std::atomic<std::uint32_t> blinking{0};
};

struct led::activity {
    small_thread thread;
    switch_watch watch;
    failure_handler on_failure = nullptr;
};

led::led(unsigned pin, const gpio_opener& gpio)
    : pin_(std::make_shared<shared_pin>(pin, gpio)), activity_(std::make_unique<activity>()) {}

led::~led() {
    // Release changes no level: it only ends the activity, then puts the function back.
    pin_->stop_blinking();
    activity_->thread.join();  // returns soon: stop() has woken the activity
}

// on() and off() check the pin's function once, in stop(), which they call first.
[[gnu::hot]] void led::on() {
    stop();
    drive(level::high);
}

[[gnu::hot]] void led::off() {
    stop();
    drive(level::low);
}

[[gnu::hot]] void led::stop() {
    pin_->stop_blinking();
    const std::lock_guard hold(pin_->lock);
    pin_->line->check_still_output();
    pin_->line->drive(level::low);
}

bool led::is_blinking() const noexcept {
    return pin_->blinking.load() != 0;
}

void led::watch_switches(switch_watch watch) {
    activity_->watch = std::move(watch);
}

void led::on_activity_failure(failure_handler handler) noexcept {
    activity_->on_failure = handler;
}

std::string led::description() const {
    const std::string& said = pin_->line->description();
    return said.empty() ? "GPIO " + std::to_string(pin_->claim.pin()) : said;
}

void led::blink(float on_time, float off_time) {
    const auto on_wait = blink_wait(on_time);
    const auto off_wait = blink_wait(off_time);
    stop();
    activity_->thread.join();  // one activity at a time; stop has woken this one
    // Set here rather than on the new thread, so that a stop right after blink is never undone.
    pin_->blinking.store(1);
    try {
        activity_->thread = small_thread([pin = pin_, on_wait, off_wait, watch = activity_->watch,
                                          on_failure = activity_->on_failure] {
            blink_activity(pin, on_wait, off_wait, watch, on_failure);
        });
    } catch (const std::system_error& failure) {
        pin_->blinking.store(0);
        const int failed = failure.code().value();
        throw error(error_kind::spawn_failed, "failed to spawn thread: " + os_error_text(failed),
                    thread_start_hint(failed, "/"));
    } catch (const std::bad_alloc&) {
        // No memory for the thread's task: no thread was started.
        pin_->blinking.store(0);
        throw error(error_kind::spawn_failed, "failed to spawn thread: " + os_error_text(ENOMEM));
    }
}

[[gnu::hot]] void led::blink_activity(const std::shared_ptr<shared_pin>& pin,
                                      std::chrono::milliseconds on_time,
                                      std::chrono::milliseconds off_time, const switch_watch& watch,
                                      failure_handler on_failure) {
    // The loop ends only when stop() clears the flag; stop() drives the pin low itself.
    try {
        while (pin->step(level::high, watch) && pin->wait_while_blinking(on_time) &&
               pin->step(level::low, watch) && pin->wait_while_blinking(off_time)) {
        }
    } catch (...) {
        pin->fail_from_activity(std::current_exception(), on_failure);
    }
}

std::chrono::milliseconds led::blink_wait(float seconds) {
    const float milliseconds = seconds * 1000.0F;
    // The bound, 2^32, is exact as a float, so the comparison does not round.
    if (std::isnan(milliseconds) || milliseconds < 0.0F || milliseconds >= 4294967296.0F) {
        throw error(error_kind::invalid_argument,
                    "blink time " + std::to_string(seconds) +
                        " s is not a duration from 0 to 4294967 seconds");
    }
    return std::chrono::milliseconds(static_cast<std::uint32_t>(milliseconds));
}

[[gnu::hot]] void led::drive(level value) {
    const std::lock_guard hold(pin_->lock);
    pin_->line->drive(value);
}

}  // namespace flarepin
