/*
 * Blinks GPIO 2 while the main thread notifies the service manager.
 */
#include "flarepin/led.hpp"
#include "flarepin/program.hpp"
#include "flarepin/service.hpp"

int main() {
    flarepin::run([] {
        // Declared first, so that it outlives the led.
        flarepin::service_manager manager;
        flarepin::led led(2);
        // Both hooks reach only blinks started later.
        led.on_activity_failure(flarepin::fail);
        led.watch_switches(manager.blink_watch(led.description()));
        led.blink(1.0F, 1.0F);
        manager.relay_forever();
    });
}
