#include "flarepin/led.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "eventually.hpp"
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
    EXPECT_EQ(drives(chip->log(), 2), (std::vector{low, high, low, low, low, high, low}));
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

TEST(blink_wait, is_the_time_in_whole_milliseconds_computed_in_float) {
    struct row {
        float seconds;
        long long milliseconds;
    };
    for (const row r : {
             row{1.0F, 1000}, row{0.5F, 500},
             row{0.001F, 1},      // 0.001F is a little above 0.001, and its product rounds to 1
             row{0.0015F, 1},     // 1.5 ms: the fraction is dropped
             row{2.9999F, 2999},  // not rounded up
             row{0.0F, 0}, row{0.0004F, 0},
             row{4294967.0F, 4294967040},  // the largest float below 2^32 ms
         }) {
        EXPECT_EQ(led::blink_wait(r.seconds).count(), r.milliseconds) << r.seconds;
    }
    for (const float bad : {-0.001F, -1.0F, 4294967.5F, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        try {
            led::blink_wait(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.kind(), error_kind::invalid_argument);
        }
    }
}

// The drives after the last stop's low, which must alternate high and low, a wait apart.
void expect_one_activity(const std::vector<access>& log, std::size_t from,
                         std::chrono::milliseconds wait) {
    std::vector<access> pin_drives;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].op == access::kind::write && (log[i].value & 0x4) != 0 &&
            (log[i].offset == bcm2835::gpset0 || log[i].offset == bcm2835::gpclr0)) {
            pin_drives.push_back(log[i]);
        }
    }
    ASSERT_GE(pin_drives.size(), 3U);
    EXPECT_EQ(pin_drives[0].offset, bcm2835::gpclr0) << "blink starts with stop's low";
    for (std::size_t i = 1; i < pin_drives.size(); ++i) {
        EXPECT_EQ(pin_drives[i].offset, i % 2 == 1 ? bcm2835::gpset0 : bcm2835::gpclr0)
            << "drive " << i;
        if (i > 1) {
            EXPECT_GE(pin_drives[i].at - pin_drives[i - 1].at, wait) << "drive " << i;
        }
    }
}

std::size_t count_drives(const sim_bcm2835& chip) {
    return drives(chip.log(), 2).size();
}

TEST_F(led_on_sim, blink_alternates_from_high_until_stopped) {
    using namespace std::chrono_literals;
    std::optional<led> light(std::in_place, 2, gpio);
    light->blink(0.02F, 0.02F);
    EXPECT_TRUE(light->is_blinking());
    ASSERT_TRUE(eventually([&] { return count_drives(*chip) >= 6; }, 2s));
    light->stop();
    EXPECT_FALSE(light->is_blinking());
    const auto at_stop = chip->log();
    EXPECT_EQ(drives(at_stop, 2).back(), level::low);
    expect_one_activity({at_stop.begin(), at_stop.end() - 1}, 0, 20ms);

    // Whatever the activity was doing when stopped, it may drive the pin no more: on() must
    // stay lit. Its thread ends, at the latest, when the handle is released.
    light->on();
    light.reset();
    const auto after = drives(chip->log(), 2);
    const auto stopped = static_cast<std::ptrdiff_t>(drives(at_stop, 2).size());
    EXPECT_EQ(std::vector(after.begin() + stopped, after.end()),
              (std::vector{level::low, level::high}));
}

TEST_F(led_on_sim, a_second_blink_replaces_the_first_activity) {
    using namespace std::chrono_literals;
    led light(2, gpio);
    light.blink(0.005F, 0.005F);
    ASSERT_TRUE(eventually([&] { return count_drives(*chip) >= 3; }, 2s));
    const std::size_t from = chip->log().size();
    light.blink(0.03F, 0.03F);
    const std::size_t before = count_drives(*chip);
    ASSERT_TRUE(eventually([&] { return count_drives(*chip) >= before + 5; }, 2s));
    light.stop();
    const auto log = chip->log();
    expect_one_activity({log.begin(), log.end() - 1}, from, 30ms);
}

TEST_F(led_on_sim, release_while_blinking_ends_the_activity_and_frees_the_pin_once) {
    {
        led light(2, gpio);
        light.blink(10.0F, 10.0F);
        ASSERT_TRUE(eventually([&] { return count_drives(*chip) >= 2; }, std::chrono::seconds(2)));
    }  // must neither wait out the 10 s nor end the process
    EXPECT_EQ(chip->attached(), 0);
    EXPECT_EQ(function_writes(chip->log(), 2), (std::vector{function::output, function::alt0}));
    EXPECT_EQ(drives(chip->log(), 2), (std::vector{level::low, level::high}))
        << "release drives no level";
    EXPECT_NO_THROW(led(2, gpio)) << "the claim must be free again";
}

}  // namespace
}  // namespace flarepin::testing
