#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "flarepin/gpio/level.hpp"

namespace flarepin {

// One pin of a GPIO block as an output, as a chip family's backend drives it; the library's own.
class output_line;

// An LED on one GPIO pin, lit when the pin is high. The handle claims the pin for this process
// and holds it as an output until it is destroyed, which puts the pin's former function back and
// frees the claim. It drives no level until the first switch.
//
// Blinking runs on a thread of its own, the blink activity, which shares the pin with the handle;
// the pin is released when the last of the two lets go. Every drive of the pin happens under the
// handle's lock, held for that one drive only. The handle's operations are meant to be called
// from one thread at a time.
class led {
  public:
    // Attaches to the pin through gpio, which makes it an output (open_line on a board).
    using gpio_opener = std::function<std::unique_ptr<output_line>(unsigned pin)>;

    // Called on a blink activity's thread after each switch it makes, with the level driven and
    // no lock held: how flarepin-bg tells the service manager that it is alive
    // (service_manager::blink_watch).
    using switch_watch = std::function<void(level)>;

    // What ends the process for a failure on a blink activity's thread, once the activity has
    // given the pin back its former function: the program's choice, such as fail()
    // (flarepin/program.hpp), which writes the diagnostic and exits with failure_status. It must
    // not return; where it does, or where none was given, the failure goes on to std::terminate.
    using failure_handler = void (*)(const std::exception_ptr& failure) noexcept;

    // Claims pin in the SoC's numbering and makes it an output, through the GPIO block that the
    // program is linked with (open_line). Throws error: pin_busy when the pin is claimed in
    // this process already, or whatever attaching to the GPIO block throws.
    explicit led(unsigned pin);
    led(unsigned pin, const gpio_opener& gpio);
    led(const led&) = delete;
    led& operator=(const led&) = delete;
    ~led();

    // Stops blinking, then lights the LED: two drives, low (stop's), then high, so the LED goes
    // dark for an instant even when it was lit.
    void on();
    // Stops blinking, then darkens the LED: two drives, both low (stop's, then off's own).
    void off();
    // Clears the blinking flag and drives the pin low. Does not wait for anything; a blink
    // activity drives the pin no more once stop has taken the lock, and ends soon after.
    void stop();

    // Stops, then starts a blink activity, on a thread with a small stack of its own, and returns
    // at once. The activity lights the LED for on_time seconds, darkens it for off_time seconds,
    // and so on until stopped. Throws error: invalid_argument for a time that blink_wait refuses;
    // spawn_failed, "failed to spawn thread: ...", when the thread cannot be started, which
    // leaves the LED dark and not blinking. A failure on the activity's thread (the pin taken, a
    // wait or a clock refused) gives the pin back its former function where it is still this
    // handle's output, then goes to the failure handler.
    void blink(float on_time, float off_time);

    bool is_blinking() const noexcept;

    // Sets the watch that each blink activity started from now on calls after its switches. An
    // activity already running keeps the watch it started with; without a call, there is none.
    void watch_switches(switch_watch watch);
    // Sets the failure handler of each blink activity started from now on, as watch_switches
    // does the watch; without a call, there is none.
    void on_activity_failure(failure_handler handler) noexcept;

    // The pin and what reaches it, as the GPIO opener described it ("GPIO 2 of a BCM2837
    // through /dev/gpiomem"), else "GPIO 2".
    std::string description() const;

    // How long the activity waits for a time in seconds: the time multiplied by 1000 in float,
    // the fraction dropped, in whole milliseconds (1.0 gives 1000 ms, 0.0015 gives 1 ms). Throws
    // error invalid_argument for a negative, infinite or NaN time, or one beyond 2^32 ms.
    static std::chrono::milliseconds blink_wait(float seconds);

  private:
    // What the handle shares with a blink activity; the pin is released with the last share.
    struct shared_pin;
    // The blink activity's thread, and the watch and failure handler that the next one gets.
    struct activity;

    // The drive of on() and off() after stop()'s low; stop() has checked the pin's function.
    void drive(level value);
    static void blink_activity(const std::shared_ptr<shared_pin>& pin,
                               std::chrono::milliseconds on_time,
                               std::chrono::milliseconds off_time, const switch_watch& watch,
                               failure_handler on_failure);

    std::shared_ptr<shared_pin> pin_;
    std::unique_ptr<activity> activity_;
};

}  // namespace flarepin
