#include "flarepin/led.hpp"

#include <gtest/gtest.h>

#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin::testing {
namespace {

using bcm2835::function;

// A pin that starts as ALT0 and high, as after a program that used it as I2C.
struct led_on_sim : ::testing::Test {
    std::shared_ptr<sim_bcm2835> chip =
        std::make_shared<sim_bcm2835>(static_cast<std::uint32_t>(function::alt0) << 6, 0x4);
    led::gpio_opener gpio = [this](unsigned pin) { return chip->output(pin); };
};

TEST_F(led_on_sim, switches_drive_low_first) {
    led light(2, gpio);
    EXPECT_EQ(chip->latch(2), level::high) << "creation must keep the latched level";
    light.on();
    light.off();
    light.on();
    light.stop();
    using enum level;
    EXPECT_EQ(drives(chip->log(), 2),
              (std::vector{low, high, low, low, low, high, low}));
    EXPECT_FALSE(light.is_blinking());
    EXPECT_TRUE(forbidden(chip->log()).empty());
}

TEST_F(led_on_sim, release_puts_the_former_function_back_once) {
    {
        led light(2, gpio);
        light.on();
        EXPECT_EQ(chip->function(2), function::output);
    }
    EXPECT_EQ(chip->function(2), function::alt0);
    EXPECT_EQ(function_writes(chip->log(), 2), (std::vector{function::output, function::alt0}));
    EXPECT_EQ(chip->latch(2), level::high) << "release drives no level";
    EXPECT_EQ(chip->attached(), 0);
}

TEST_F(led_on_sim, a_pin_is_claimed_once_per_process) {
    auto first = std::make_unique<led>(2, gpio);
    try {
        led second(2, gpio);
        ADD_FAILURE() << "second claim of GPIO 2 accepted";
    } catch (const error& e) {
        EXPECT_EQ(e.kind(), error_kind::pin_busy);
        EXPECT_STREQ(e.what(), "GPIO 2 is already in use by this process");
    }
    EXPECT_EQ(chip->attached(), 1) << "the refused claim must not attach";
    led other(3, gpio);
    first.reset();
    EXPECT_NO_THROW(led again(2, gpio));
}

TEST_F(led_on_sim, failed_attach_frees_the_claim) {
    const led::gpio_opener broken = [](unsigned) -> std::unique_ptr<output_line> {
        throw error(error_kind::no_device, "no device");
    };
    EXPECT_THROW(led(2, broken), error);
    EXPECT_NO_THROW(led(2, gpio));
}

}  // namespace
}  // namespace flarepin::testing
