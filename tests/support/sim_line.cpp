// open_line() for the programs as the process tests run them: the pin lives on a simulated
// GPIO block instead of the board's. The environment sets it up:
//   FLAREPIN_SIM_LOG      file that receives every register access as it happens, in the format
//                         of access_format.hpp
//   FLAREPIN_SIM_CHIP     "rp1": RP1's bank 0, pin 2 I2C1's SDA (a3) with its pad's output
//                         disabled, RIO_OUT's bit set and RIO_OE's clear; otherwise a BCM2835
//   FLAREPIN_SIM_GPFSEL0  GPFSEL0 of the BCM2835 at start (hex), for a former function to restore
//   FLAREPIN_SIM_GPLEV0   the BCM2835's output latch of pins 0-31 at start (hex)
//   FLAREPIN_SIM_TAKE     "<n> <way>": right after the nth drive of a level, another owner takes
//                         the pin that way (taking_name in sim_chip.hpp), unlogged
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
#include "sim_rp1.hpp"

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
    const char* kind = std::getenv("FLAREPIN_SIM_CHIP");
    const bool rp1 = kind != nullptr && std::strcmp(kind, "rp1") == 0;
    std::shared_ptr<testing::sim_chip> chip;
    if (rp1) {
        chip = std::make_shared<testing::sim_rp1>(
            testing::rp1_pin{rp1::funcsel_i2c1,
                             rp1::pad_input_enable | rp1::pad_output_disable | 0x16, true, false});
    } else {
        chip = std::make_shared<testing::sim_bcm2835>(hex_env("FLAREPIN_SIM_GPFSEL0"),
                                                      hex_env("FLAREPIN_SIM_GPLEV0"));
    }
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
    if (const char* take = std::getenv("FLAREPIN_SIM_TAKE")) {
        char* rest = nullptr;
        const unsigned long after = std::strtoul(take, &rest, 10);
        const auto how = testing::taking_named(*rest == ' ' ? rest + 1 : "");
        if (!how) {
            throw error(error_kind::os_error, std::string("FLAREPIN_SIM_TAKE: no way ") + take);
        }
        chip->observer = [logged = std::move(chip->observer), after, how = *how, drives = 0UL,
                          model = chip.get(), pin](const testing::access& a) mutable {
            if (logged) {
                logged(a);
            }
            if (model->drive_in(a, pin) && ++drives == after) {
                model->take(pin, how);
            }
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
    line->describe("GPIO " + std::to_string(pin) + " of a simulated " + (rp1 ? "RP1" : "BCM2835"));
    return line;
}

}  // namespace flarepin
