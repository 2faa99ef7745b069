#include "flarepin/led.hpp"
#include "flarepin/program.hpp"
#include "flarepin/service.hpp"
#include "flarepin/wait.hpp"

int main() {
    flarepin::run([] {
        const flarepin::service_manager manager;
        flarepin::led led(2);
        led.watch_switches(manager.blink_watch(led.description()));
        led.blink(1.0F, 1.0F);
        flarepin::wait_forever();
    });
}
