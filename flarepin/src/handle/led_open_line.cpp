// The handle on the GPIO that the program is linked with (open_line), apart from led.cpp: only a
// program that calls it needs one of open_line's definitions, and the unit tests, which give
// every handle an opener of their own, link none.
#include "flarepin/led.hpp"
#include "gpio/open_line.hpp"
#include "gpio/output_line.hpp"

namespace flarepin {

led::led(unsigned pin) : led(pin, open_line) {}

}  // namespace flarepin
