// open_line() for the programs as the process tests run them: the pin lives on a simulated
// GPIO block instead of the board's. The environment sets it up:
//   FLAREPIN_SIM_LOG      file that receives every register access as it happens, in the format
//                         of access_format.hpp
//   FLAREPIN_SIM_GPFSEL0  GPFSEL0 at start (hex), for a former function to restore
//   FLAREPIN_SIM_GPLEV0   the output latch of pins 0-31 at start (hex)
//   FLAREPIN_SIM_FAIL     "permission": attaching fails as it does without access to the device
//   FLAREPIN_SIM_STALL    a number n: the nth drive of a level never returns, as a drive that
//                         hangs would, while the rest of the program runs on
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "access_format.hpp"
#include "flarepin/error.hpp"
#include "flarepin/file.hpp"
#include "gpio/device_files.hpp"
#include "gpio/open_line.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin {
namespace {

std::uint32_t hex_env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
}

}  // namespace

std::unique_ptr<output_line> open_line(unsigned pin) {
    const char* fail = std::getenv("FLAREPIN_SIM_FAIL");
    if (fail != nullptr && std::strcmp(fail, "permission") == 0) {
        throw gpiomem_failure(open_failure("/dev/gpiomem", EACCES), bcm2835_family, "/");
    }
    auto chip = std::make_shared<testing::sim_bcm2835>(hex_env("FLAREPIN_SIM_GPFSEL0"),
                                                       hex_env("FLAREPIN_SIM_GPLEV0"));
    if (const char* path = std::getenv("FLAREPIN_SIM_LOG")) {
        // A plain open, as a device file is opened: if a standard descriptor were left closed,
        // this file would take its number.
        auto log = std::make_shared<unique_fd>(
            ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!*log) {
            throw error(error_kind::os_error, std::string("cannot open ") + path);
        }
        chip->observer = [log](const testing::access& a) {
            write_all(log->get(), testing::format_access(a) + "\n");
        };
    }
    if (const char* stall = std::getenv("FLAREPIN_SIM_STALL")) {
        const unsigned long stalled = std::strtoul(stall, nullptr, 10);
        chip->observer = [logged = std::move(chip->observer), stalled, drives = 0UL,
                          rules = chip.get(), pin](const testing::access& a) mutable {
            if (logged) {
                logged(a);
            }
            if (rules->drive_in(a, pin) && ++drives == stalled) {
                for (;;) {
                    pause();
                }
            }
        };
    }
    auto line = chip->line(pin);
    line->describe("GPIO " + std::to_string(pin) + " of a simulated BCM2835");
    return line;
}

}  // namespace flarepin
