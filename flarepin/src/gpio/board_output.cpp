// open_output() of the shipped programs: the board's own GPIO block.
#include "gpio/output.hpp"

#include "gpio/device_files.hpp"

namespace flarepin {

std::unique_ptr<output_line> open_output(unsigned pin) {
    return open_board_output("/", pin);
}

}  // namespace flarepin
