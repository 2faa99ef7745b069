// open_line() of the shipped programs: the board's own GPIO block.
#include "gpio/open_line.hpp"

#include "gpio/device_files.hpp"

namespace flarepin {

std::unique_ptr<output_line> open_line(unsigned pin) {
    return open_board_line("/", pin);
}

}  // namespace flarepin
