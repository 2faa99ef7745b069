/*
 * Drives GPIO 2 high for a second, then low for a second, without end, writing each state's name
 * just before the switch.
 */
#include <chrono>

#include "flarepin/console.hpp"
#include "flarepin/led.hpp"
#include "flarepin/program.hpp"
#include "flarepin/wait.hpp"

int main() {
    flarepin::run([] {
        flarepin::led led(2);
        for (;;) {
            flarepin::write_line("on");
            led.on();
            flarepin::wait(std::chrono::seconds(1));
            flarepin::write_line("off");
            led.off();
            flarepin::wait(std::chrono::seconds(1));
        }
    });
}
