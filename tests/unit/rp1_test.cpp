#include "gpio/rp1.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "expect_error.hpp"
#include "flarepin/error.hpp"
#include "sim_rp1.hpp"

namespace flarepin::testing {
namespace {

using namespace rp1;

// I2C1 SDA (a3) with an input-only pad and a latched high: after boot with I2C on.
constexpr rp1_pin i2c{0x0000'1003, pad_input_enable | pad_output_disable | 0x16, true, false};

TEST(rp1_line, becomes_an_output_in_the_kernels_order_and_disturbs_nothing_else) {
    auto chip = std::make_shared<sim_rp1>(i2c);
    const auto others = chip->registers_but(2);
    auto line = chip->line(2);

    std::vector<std::pair<std::size_t, std::uint32_t>> writes;
    const auto log = chip->log();
    for (const auto& a : log.entries()) {
        if (a.op == access::kind::write) {
            writes.emplace_back(a.offset, a.value);
        }
    }
    // Output enable, pad (input on, output no longer disabled), then the function with no
    // overrides, keeping CTRL's other bits; RIO_OUT is not written: the latched level stays.
    EXPECT_EQ(writes, (std::vector<std::pair<std::size_t, std::uint32_t>>{
                          {rio_oe + set_alias, 0x4},
                          {pad_offset(2), pad_input_enable | 0x16},
                          {ctrl_offset(2), funcsel_sys_rio}}));
    EXPECT_TRUE(chip->is_output(2));
    EXPECT_EQ(chip->latch(2), level::high);
    EXPECT_EQ(chip->registers_but(2), others);
    EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
}

TEST(rp1_line, drives_through_the_set_and_clear_aliases_of_rio_out) {
    auto chip = std::make_shared<sim_rp1>(i2c);
    auto line = chip->line(2);
    const auto before = chip->log().entries().size();
    line->check_still_output();
    line->drive(level::low);
    line->check_still_output();
    line->drive(level::high);
    // The check reads the pin's CTRL, its pad and RIO_OE: another function, an input or an
    // output disabled since then is no output of ours.
    const auto log = chip->log().entries();
    const std::vector<std::size_t> check{ctrl_offset(2), pad_offset(2), rio_oe};
    std::vector<std::size_t> offsets;
    for (std::size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].op,
                  i - before == 3 || i - before == 7 ? access::kind::write : access::kind::read)
            << i - before;
        offsets.push_back(log[i].offset);
    }
    EXPECT_EQ(offsets, (std::vector<std::size_t>{ctrl_offset(2), pad_offset(2), rio_oe,
                                                 rio_out + clear_alias, ctrl_offset(2),
                                                 pad_offset(2), rio_oe, rio_out + set_alias}));
    EXPECT_EQ(log.back().value, 0x4U);
    EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
}

// Every way another owner takes the pin, each as the kernel's driver, libgpiod through it, or
// pinctrl writes it: the next switch sees it, names what it found and drives nothing; the
// release, whether a switch saw it or not, leaves the pin and its neighbours as found.
struct taken_case {
    taking how;
    const char* found;  // after "GPIO 2 is no longer an output: it has "
};
const taken_case taken_cases[] = {
    {taking::i2c, "been set to a3, I2C1 SDA, and the LED"},
    {taking::input, "been made an input (output enable cleared), so the LED"},
    {taking::input_by_pinctrl, "been made an input (output enable cleared), so the LED"},
    {taking::no_function, "been set to no function (an input), so the LED"},
    {taking::pad_output_disabled, "had its pad's output disabled, so the LED"},
    {taking::oe_forced_off, "had its output forced off by OEOVER, so the LED"},
    {taking::out_forced_low, "had its output forced low by OUTOVER, so the LED"},
};

TEST(rp1_line, a_pin_taken_any_way_is_seen_at_the_next_switch_and_left_as_found) {
    for (const auto& c : taken_cases) {
        SCOPED_TRACE(taking_name(c.how));
        auto chip = std::make_shared<sim_rp1>(i2c);
        const auto others = chip->registers_but(2);
        std::optional<std::unique_ptr<output_line>> line(chip->line(2));
        (*line)->check_still_output();
        (*line)->drive(level::low);
        chip->take(2, c.how);
        EXPECT_FALSE(chip->is_output(2));
        const auto taken = chip->pin_state(2);
        const auto drives = chip->log().drives(2).size();
        const auto writes = chip->log().entries().size();
        expect_error(error_kind::pin_taken,
                     std::string("GPIO 2 is no longer an output: it has ") + c.found +
                         " no longer follows this program",
                     [&] { (*line)->check_still_output(); });
        EXPECT_EQ(chip->log().drives(2).size(), drives) << "a taken pin must not be driven";
        line.reset();
        EXPECT_EQ(chip->pin_state(2), taken);
        EXPECT_EQ(chip->registers_but(2), others);
        for (std::size_t i = writes; i < chip->log().entries().size(); ++i) {
            EXPECT_EQ(chip->log().entries()[i].op, access::kind::read) << "written after the take";
        }
        EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
        EXPECT_EQ(chip->attached(), 0);
    }
}

TEST(rp1_line, a_pin_taken_any_way_since_the_last_switch_is_left_to_its_new_owner) {
    for (const auto& c : taken_cases) {
        SCOPED_TRACE(taking_name(c.how));
        auto chip = std::make_shared<sim_rp1>(i2c);
        {
            auto line = chip->line(2);
            line->drive(level::high);
            chip->take(2, c.how);
            const auto taken = chip->pin_state(2);
            line.reset();
            EXPECT_EQ(chip->pin_state(2), taken);
        }
        EXPECT_EQ(chip->log().function_writes(2).size(), 1U) << "only the one that made it ours";
    }
}

TEST(rp1_line, release_puts_back_ctrl_pad_and_the_rio_bits) {
    for (const rp1_pin former :
         {i2c, rp1_pin{0x1f, 0x56, false, true}, rp1_pin{0x5, 0x96, true, false}}) {
        auto chip = std::make_shared<sim_rp1>(former);
        const auto others = chip->registers_but(2);
        {
            auto line = chip->line(2);
            line->drive(former.out ? level::low : level::high);
        }
        EXPECT_EQ(chip->pin_state(2),
                  (std::vector<std::uint32_t>{former.ctrl, former.pad, former.out, former.oe}));
        EXPECT_EQ(chip->registers_but(2), others);
        EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
        EXPECT_EQ(chip->attached(), 0);
    }
}

TEST(rp1_line, an_output_already_is_left_as_it_is) {
    auto chip = std::make_shared<sim_rp1>(rp1_pin{funcsel_sys_rio | 0x40000, 0x56, false, true});
    {
        auto line = chip->line(2);
        line->drive(level::high);
    }
    EXPECT_TRUE(chip->log().function_writes(2).empty());
    EXPECT_EQ(chip->latch(2), level::high) << "the last drive stays, as on the BCM family";
}

TEST(rp1_line, refuses_a_pin_outside_bank_0) {
    auto chip = std::make_shared<sim_rp1>(i2c);
    expect_error(error_kind::invalid_pin, "GPIO 28 does not exist: RP1 bank 0 has GPIO 0 to 27",
                 [&] { chip->line(28); });
    EXPECT_TRUE(chip->log().entries().empty());
}

}  // namespace
}  // namespace flarepin::testing
