// open_output() for the programs as the process tests run them: the pin lives on a simulated
// GPIO block instead of the board's. The environment sets it up:
//   FLAREPIN_SIM_LOG      file that receives every register access as it happens, a line each:
//                         "<monotonic ns> <r|w> <offset> <value>" (hex offset and value)
//   FLAREPIN_SIM_GPFSEL0  GPFSEL0 at start (hex), for a former function to restore
//   FLAREPIN_SIM_GPLEV0   the output latch of pins 0-31 at start (hex)
//   FLAREPIN_SIM_FAIL     "permission": attaching fails as it does without access to the device
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"
#include "flarepin/gpio/system.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin {
namespace {

std::uint32_t hex_env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
}

}  // namespace

std::unique_ptr<output_line> open_output(unsigned pin) {
    const char* fail = std::getenv("FLAREPIN_SIM_FAIL");
    if (fail != nullptr && std::strcmp(fail, "permission") == 0) {
        throw error(error_kind::permission_denied,
                    "cannot open /dev/gpiomem: " + os_error_text(EACCES),
                    "add the user to the gpio group, or run as root");
    }
    auto chip = std::make_shared<testing::sim_bcm2835>(hex_env("FLAREPIN_SIM_GPFSEL0"),
                                                       hex_env("FLAREPIN_SIM_GPLEV0"));
    if (const char* path = std::getenv("FLAREPIN_SIM_LOG")) {
        // A plain open, as a device file is opened: if standard output were left closed, this
        // file would take its number and the program's lines would land in the log.
        auto log = std::make_shared<unique_fd>(
            ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!*log) {
            throw error(error_kind::os_error, std::string("cannot open ") + path);
        }
        chip->observer = [log](const testing::access& a) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            char line[96];
            const int size =
                std::snprintf(line, sizeof line, "%lld %c %zx %" PRIx32 "\n",
                              static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec,
                              a.op == testing::access::kind::read ? 'r' : 'w', a.offset, a.value);
            write_all(log->get(), std::string_view(line, static_cast<std::size_t>(size)));
        };
    }
    return chip->output(pin);
}

}  // namespace flarepin
