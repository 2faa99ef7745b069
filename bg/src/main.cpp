#include "flarepin/led.hpp"
#include "flarepin/program.hpp"
#include "flarepin/wait.hpp"

int main() {
    flarepin::run([] {
        flarepin::led led(2);
        led.blink(1.0F, 1.0F);
        flarepin::wait_forever();
    });
}
