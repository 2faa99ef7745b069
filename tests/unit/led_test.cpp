#include "flarepin/led.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>
#include <thread>

#include "eventually.hpp"
#include "expect_error.hpp"
#include "failing_new.hpp"
#include "flarepin/error.hpp"
#include "flarepin/file.hpp"
#include "flarepin/program.hpp"
#include "sim_bcm2835.hpp"
#include "sim_rp1.hpp"

namespace flarepin::testing {
namespace {

using namespace std::chrono_literals;
using enum level;

// A chip family whose pin 2 starts as something else than an output, and high, as after a
// program that used it for I2C.
struct backend {
    const char* name;
    std::function<std::shared_ptr<sim_chip>()> make;
};

void PrintTo(const backend& b, std::ostream* out) {
    *out << b.name;
}

const backend bcm2835_family{"bcm2835", [] {
                                 return std::make_shared<sim_bcm2835>(
                                     bcm2835::fsel_bits(2, bcm2835::function::alt0), 0x4);
                             }};
const backend rp1_family{"rp1", [] {
                             // a3 = I2C1 SDA, pad with output disabled, RIO_OUT set, OE clear
                             return std::make_shared<sim_rp1>(rp1_pin{0x3, 0x96, true, false});
                         }};

class led_on : public ::testing::TestWithParam<backend> {
  protected:
    std::shared_ptr<sim_chip> chip = GetParam().make();
    led::gpio_opener gpio = [this](unsigned pin) { return chip->line(pin); };
};

TEST_P(led_on, switches_drive_low_first) {
    led light(2, gpio);
    EXPECT_EQ(chip->latch(2), high) << "creation must keep the latched level";
    EXPECT_TRUE(chip->log().drives(2).empty());
    light.on();
    light.off();
    light.on();
    light.stop();
    EXPECT_EQ(chip->log().levels(2), (std::vector{low, high, low, low, low, high, low}));
    EXPECT_FALSE(light.is_blinking());
    EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
}

// A switch checks once that the pin is still its output, in stop's drive: one register read on
// the BCM2835 family (the function), three on RP1 (CTRL, the pad and RIO_OE).
TEST_P(led_on, a_switch_checks_the_pin_once) {
    const long check_reads = std::string_view(GetParam().name) == "rp1" ? 3 : 1;
    led light(2, gpio);
    for (const auto& [name, act] :
         {std::pair<const char*, std::function<void()>>{"on", [&] { light.on(); }},
          {"off", [&] { light.off(); }}}) {
        const auto before = chip->log().entries().size();
        act();
        const auto entries = chip->log().entries();
        const auto reads =
            std::count_if(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end(),
                          [](const access& a) { return a.op == access::kind::read; });
        EXPECT_EQ(reads, check_reads) << name;
    }
}

TEST_P(led_on, release_puts_the_former_state_back_once) {
    const auto former = chip->pin_state(2);
    {
        led light(2, gpio);
        light.on();
        EXPECT_TRUE(chip->is_output(2));
    }
    EXPECT_EQ(chip->pin_state(2), former);
    EXPECT_EQ(chip->log().function_writes(2).size(), 2U)
        << "one to make it an output, one to put it back";
    EXPECT_EQ(chip->attached(), 0);
    EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
}

// Memory for the activity's state runs out: that is the thread's failure to start, and the LED is
// left dark and not blinking, as for any other.
TEST_P(led_on, blink_without_memory_for_its_thread_fails_to_spawn_and_clears_the_flag) {
    led light(2, gpio);
    expect_error(error_kind::spawn_failed,
                 "failed to spawn thread: Cannot allocate memory (os error 12)", [&] {
                     const failing_allocation out_of_memory(1);
                     light.blink(1.0F, 1.0F);
                 });
    EXPECT_FALSE(light.is_blinking());
    EXPECT_EQ(chip->latch(2), low);
}

// A driver that probes after the handle was made takes the pin: the next switch finds it, throws
// pin_taken naming the I2C bus, drives nothing, and release leaves the pin and its neighbours as
// the new owner has them.
TEST_P(led_on, a_pin_taken_away_is_reported_and_left_as_found) {
    const auto neighbour = chip->pin_state(3);
    std::optional<led> light(std::in_place, 2, gpio);
    light->on();
    chip->take(2, taking::i2c);
    const auto taken = chip->pin_state(2);
    const auto drives = chip->log().drives(2).size();
    const auto e = expect_error_containing(error_kind::pin_taken,
                                           "GPIO 2 is no longer an output: it has been set to ",
                                           [&] { light->off(); });
    ASSERT_TRUE(e);
    // Who set it, the I2C driver or a program giving back what it found, nothing can tell.
    EXPECT_TRUE(
        std::string(e->what()).ends_with(", I2C1 SDA, and the LED no longer follows this program"))
        << e->what();
    EXPECT_TRUE(
        e->hint().starts_with("where I2C is on, its driver has taken the pin: turn I2C off"))
        << e->hint();
    EXPECT_EQ(chip->log().drives(2).size(), drives) << "a taken pin must not be driven";
    light.reset();
    EXPECT_EQ(chip->pin_state(2), taken);
    EXPECT_EQ(chip->pin_state(3), neighbour);
    EXPECT_EQ(chip->log().function_writes(2).size(), 1U) << "only the one that made it an output";
    EXPECT_EQ(chip->attached(), 0);
}

// Taken after the last switch, with no drive since to see it (a failure elsewhere ends the
// program): release still finds the new owner's function and leaves the pin to it.
TEST_P(led_on, release_leaves_a_pin_taken_since_the_last_switch_to_its_new_owner) {
    std::optional<led> light(std::in_place, 2, gpio);
    light->on();
    chip->take(2, taking::i2c);
    const auto taken = chip->pin_state(2);
    light.reset();
    EXPECT_EQ(chip->pin_state(2), taken);
    EXPECT_EQ(chip->log().function_writes(2).size(), 1U) << "only the one that made it an output";
}

// On the blink activity's thread the same failure ends the process with 101, its diagnostic
// naming that thread as the diagnostics name threads. The child is forked without an exec, so
// that under qemu-user the test needs no binfmt_misc handler of the host's; the activity's thread
// starts in the child.
TEST_P(led_on, a_pin_taken_from_the_blink_activity_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            led light(2, gpio);
            light.on_activity_failure(fail);
            light.blink(0.01F, 0.01F);
            static_cast<void>(eventually([&] { return chip->log().drives(2).size() >= 3; }, 2s));
            chip->take(2, taking::i2c);
            std::this_thread::sleep_for(5s);
        },
        ::testing::ExitedWithCode(101),
        "^thread '<unnamed>' failed \\(pin taken\\) at "
        "flarepin/src/gpio/[a-z0-9]+\\.cpp:[0-9]+:[0-9]+:\n"
        "GPIO 2 is no longer an output: it has been set to (ALT0|a3), I2C1 SDA");
}

// Any other failure there, a wait refused, say, also ends the process, and gives the pin back its
// former function first, as a failure that unwinds the main thread's handle does. The chip says
// so on standard error when the release reaches it, before the diagnostic comes. Without a
// handler the failure ends in std::terminate, the pin given back all the same.
void fail_the_third_drive(led& light, sim_chip& chip) {
    int drives = 0;
    int function_writes = 1;  // the one that made it an output
    chip.observer = [&chip, drives, function_writes](const access& a) mutable {
        if (chip.function_write_in(a, 2) && ++function_writes == 2) {
            static_cast<void>(write_all(STDERR_FILENO, "given back\n"));
        }
        // The first is blink's stop, on this thread; the third is the activity's.
        if (chip.drive_in(a, 2) && ++drives == 3) {
            throw error(error_kind::os_error, "cannot wait: planted");
        }
    };
    light.blink(0.01F, 0.01F);
    std::this_thread::sleep_for(5s);
}

TEST_P(led_on, a_failure_on_the_blink_activity_gives_the_pin_back_then_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            led light(2, gpio);
            light.on_activity_failure(fail);
            fail_the_third_drive(light, *chip);
        },
        ::testing::ExitedWithCode(101),
        "^given back\nthread '<unnamed>' failed \\(os error\\) at tests/unit/led_test.cpp:"
        "[0-9]+:[0-9]+:\ncannot wait: planted\n");
    EXPECT_EXIT(
        {
            led light(2, gpio);
            fail_the_third_drive(light, *chip);
        },
        ::testing::KilledBySignal(SIGABRT), "^given back\nterminate called after throwing");
}

// The activity fails while the main thread switches: its drive fails while the main thread waits
// for the lock in on(), which goes on switching as fast as it can. The pin is given back, the main
// thread drives it no more after that, and the process ends with the activity's diagnostic. The
// handler takes its time, so a main thread that could drive after the release would. The chip
// says on standard error when the release reaches it, and any drive of the main thread's after
// it.
TEST_P(led_on, an_activity_that_fails_while_the_main_thread_switches_gives_the_pin_back_last) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            led light(2, gpio);
            light.on_activity_failure([](const std::exception_ptr& failure) noexcept {
                std::this_thread::sleep_for(100ms);
                fail(failure);
            });
            const auto main_thread = std::this_thread::get_id();
            std::atomic<bool> failing{false};
            int activity_drives = 0;
            int function_writes = 1;  // the one that made it an output
            bool given_back = false;
            // Under the chip's lock, from both threads.
            chip->observer = [&](const access& a) {
                if (chip->function_write_in(a, 2) && ++function_writes == 2) {
                    given_back = true;
                    static_cast<void>(write_all(STDERR_FILENO, "given back\n"));
                }
                if (!chip->drive_in(a, 2)) {
                    return;
                }
                // The release itself may drive (RP1's puts its output latch back).
                if (given_back && std::this_thread::get_id() == main_thread) {
                    static_cast<void>(write_all(STDERR_FILENO, "driven after that\n"));
                }
                if (std::this_thread::get_id() != main_thread && ++activity_drives == 3) {
                    failing = true;
                    std::this_thread::sleep_for(50ms);  // the main thread reaches the lock
                    throw error(error_kind::os_error, "cannot wait: planted");
                }
            };
            light.blink(0.001F, 0.001F);
            while (!failing) {
                std::this_thread::yield();
            }
            for (;;) {
                light.on();
                light.off();
            }
        },
        ::testing::ExitedWithCode(101),
        "^given back\nthread '<unnamed>' failed \\(os error\\) at tests/unit/led_test.cpp:"
        "[0-9]+:[0-9]+:\ncannot wait: planted\n");
}

// The drives after blink's stop must alternate high and low, a wait apart: one activity.
void expect_one_activity(const std::vector<pin_drive>& drives, std::chrono::milliseconds wait) {
    ASSERT_GE(drives.size(), 3U);
    EXPECT_EQ(drives[0].to, low) << "blink starts with stop's low";
    for (std::size_t i = 1; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].to, i % 2 == 1 ? high : low) << "drive " << i;
        if (i > 1) {
            EXPECT_GE(drives[i].at - drives[i - 1].at, wait) << "drive " << i;
        }
    }
}

TEST_P(led_on, blink_alternates_from_high_until_stopped) {
    std::optional<led> light(std::in_place, 2, gpio);
    light->blink(0.02F, 0.02F);
    EXPECT_TRUE(light->is_blinking());
    ASSERT_TRUE(eventually([&] { return chip->log().drives(2).size() >= 6; }, 2s));
    light->stop();
    EXPECT_FALSE(light->is_blinking());
    auto at_stop = chip->log().drives(2);
    EXPECT_EQ(at_stop.back().to, low);
    at_stop.pop_back();
    expect_one_activity(at_stop, 20ms);

    // Whatever the activity was doing when stopped, it may drive the pin no more: on() must
    // stay lit. Its thread ends, at the latest, when the handle is released.
    light->on();
    light.reset();
    const auto after = chip->log().levels(2);
    const auto stopped = static_cast<std::ptrdiff_t>(at_stop.size() + 1);
    EXPECT_EQ(std::vector(after.begin() + stopped, after.end()), (std::vector{low, high}));
}

// Counted on the blink activity's thread, read on the test's: an atomic, lock-free and so
// safe in a handler, which keeps errno as it found it.
std::atomic<int> signals_handled{0};

void count_signal(int) {
    const int saved = errno;
    signals_handled.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

// A program that handles a signal (no SA_RESTART) gets the whole of each phase all the same:
// the activity's wait, interrupted, goes on to its deadline.
TEST_P(led_on, a_handled_signal_shortens_no_blink_phase) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    led light(2, gpio);
    light.blink(0.1F, 0.1F);
    // The activity's thread began with the signal open; blocked here, it goes to that thread.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr), 0);
    signals_handled.store(0);
    itimerval timer{{0, 15'000}, {0, 15'000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const bool enough = eventually([&] { return chip->log().drives(2).size() >= 5; }, 5s);
    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    light.stop();
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    ASSERT_TRUE(enough);
    EXPECT_GE(signals_handled.load(), 1) << "no signal came: no wait was interrupted";
    auto drives = chip->log().drives(2);
    drives.pop_back();  // stop's low
    expect_one_activity(drives, 100ms);
}

TEST_P(led_on, a_second_blink_replaces_the_first_activity) {
    led light(2, gpio);
    light.blink(0.005F, 0.005F);
    ASSERT_TRUE(eventually([&] { return chip->log().drives(2).size() >= 3; }, 2s));
    light.blink(0.03F, 0.03F);
    const std::size_t replaced = chip->log().drives(2).size();
    ASSERT_TRUE(eventually([&] { return chip->log().drives(2).size() >= replaced + 6; }, 2s));
    light.stop();
    auto drives = chip->log().drives(2);
    drives.pop_back();
    // The last drives: had the first activity survived, its 5 ms rhythm would show among them.
    const std::vector tail(drives.end() - 5, drives.end());
    for (std::size_t i = 1; i < tail.size(); ++i) {
        EXPECT_NE(tail[i].to, tail[i - 1].to) << "drive " << i;
        EXPECT_GE(tail[i].at - tail[i - 1].at, 30ms) << "drive " << i;
    }
}

TEST_P(led_on, release_while_blinking_ends_the_activity_and_frees_the_pin_once) {
    const auto former = chip->pin_state(2);
    std::optional<led> light(std::in_place, 2, gpio);
    light->blink(10.0F, 10.0F);
    ASSERT_TRUE(eventually([&] { return chip->log().drives(2).size() >= 2; }, 2s));
    const auto start = std::chrono::steady_clock::now();
    light.reset();
    const auto release = std::chrono::steady_clock::now() - start;
    // Stop wakes the activity from its 10 s wait: waiting it out would take 10 s.
    EXPECT_LT(release, 5s);
    EXPECT_EQ(chip->attached(), 0);
    EXPECT_EQ(chip->pin_state(2), former);
    EXPECT_EQ(chip->log().function_writes(2).size(), 2U);
    EXPECT_EQ(chip->log().levels(2), (std::vector{low, high})) << "release drives no level";
    EXPECT_NO_THROW(led(2, gpio)) << "the claim must be free again";
}

// The watch hears of each switch the activity makes, on its thread and with no lock held (it may
// stop the LED there); an activity stopped right after a switch, before its wait, drives no
// more.
TEST_P(led_on, the_watch_hears_each_switch_and_an_activity_stopped_after_one_drives_no_more) {
    std::optional<led> light(std::in_place, 2, gpio);
    std::vector<level> heard;
    std::atomic<std::size_t> switches{0};
    light->watch_switches([&](level value) {
        heard.push_back(value);
        if (++switches == 3) {
            light->stop();  // the main thread only waits meanwhile
        }
    });
    light->blink(0.001F, 0.001F);
    ASSERT_TRUE(eventually([&] { return switches.load() >= 3; }, 2s));
    light.reset();  // joins the activity
    EXPECT_EQ(heard, (std::vector{high, low, high})) << "the stopped activity went on";
    // blink's stop, three switches, then the stop that the third one's watch made.
    EXPECT_EQ(chip->log().levels(2), (std::vector{low, high, low, high, low}));
}

// Stop clears the flag before it drives low: an activity that tested the flag in between would
// drive high after the low.
TEST_P(led_on, stop_clears_the_flag_before_it_drives) {
    std::optional<led> light(std::in_place, 2, gpio);
    light->blink(10.0F, 10.0F);
    ASSERT_TRUE(eventually([&] { return chip->log().drives(2).size() >= 2; }, 2s));
    std::atomic<bool> stopping{false};
    std::vector<bool> blinking_at_drive;
    chip->observer = [&](const access& a) {
        if (stopping && chip->drive_in(a, 2)) {
            blinking_at_drive.push_back(light->is_blinking());
        }
    };
    stopping = true;
    light->stop();
    chip->observer = nullptr;
    EXPECT_EQ(blinking_at_drive, std::vector{false});
}

// A stop that crosses the end of one of the activity's waits, at every point of its rhythm: once
// stop() has returned with the pin low, the activity drives it no more. (Under ThreadSanitizer
// too, which sees what the two threads share.)
TEST_P(led_on, no_drive_after_a_stop_that_crosses_a_wait) {
    led light(2, gpio);
    for (int round = 0; round < 100; ++round) {
        light.blink(0.001F, 0.001F);
        std::this_thread::sleep_for(std::chrono::microseconds(round % 8 * 250));
        light.stop();
        const auto at_stop = chip->log().drives(2);
        ASSERT_EQ(at_stop.back().to, low) << "round " << round;
        std::this_thread::sleep_for(3ms);  // an activity that went on would drive by now
        ASSERT_EQ(chip->log().drives(2).size(), at_stop.size()) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(backends, led_on, ::testing::Values(bcm2835_family, rp1_family),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(led_claim, a_pin_is_claimed_once_per_process) {
    const auto chip = bcm2835_family.make();
    const led::gpio_opener gpio = [&](unsigned pin) { return chip->line(pin); };
    auto first = std::make_unique<led>(2, gpio);
    expect_error(error_kind::pin_busy, "GPIO 2 is already in use by this process",
                 [&] { led second(2, gpio); });
    EXPECT_EQ(chip->attached(), 1) << "the refused claim must not attach";
    led other(3, gpio);
    first.reset();
    EXPECT_NO_THROW(led again(2, gpio));
}

TEST(led_claim, failed_attach_frees_the_claim) {
    const auto chip = bcm2835_family.make();
    const led::gpio_opener broken = [](unsigned) -> std::unique_ptr<output_line> {
        throw error(error_kind::no_device, "no device");
    };
    EXPECT_THROW(led(2, broken), error);
    EXPECT_NO_THROW(led(2, [&](unsigned pin) { return chip->line(pin); }));
}

TEST(blink_wait, is_the_time_in_whole_milliseconds_computed_in_float) {
    struct row {
        float seconds;
        long long milliseconds;
    };
    for (const row r : {
             row{1.0F, 1000}, row{0.5F, 500},
             row{0.001F, 1},              // 0.001F is a little above 0.001, its product is 1
             row{0.0015F, 1},             // 1.5 ms: the fraction is dropped
             row{2.9999F, 2999},          // not rounded up
             row{0.0F, 0},                //
             row{0.0004F, 0},             //
             row{4294967.0F, 4294967040}  // the largest float below 2^32 ms
         }) {
        EXPECT_EQ(led::blink_wait(r.seconds).count(), r.milliseconds) << r.seconds;
    }
    for (const float bad : {-0.001F, -1.0F, 4294967.5F, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        expect_error_containing(error_kind::invalid_argument, "blink time",
                                [&] { led::blink_wait(bad); });
    }
}

}  // namespace
}  // namespace flarepin::testing
