/*
 * Blinks GPIO 2 on a second thread while the main thread relays to the service manager.
 */
#include <algorithm>

#include "flarepin/led.hpp"
#include "flarepin/program.hpp"
#include "flarepin/service.hpp"

int main() {
    flarepin::run([] {
        constexpr float on_time = 1.0F;
        constexpr float off_time = 1.0F;
        // Declared before led, so destroyed after it: the manager must outlive the blinking.
        flarepin::service_manager manager;
        flarepin::led led(2);
        // Handler and watch must precede blink(), as a running activity ignores later ones.
        led.on_activity_failure(flarepin::fail);
        led.watch_switches(manager.blink_watch(
            led.description(),
            std::max(flarepin::led::blink_wait(on_time), flarepin::led::blink_wait(off_time))));
        led.blink(on_time, off_time);
        manager.relay_forever();
    });
}
