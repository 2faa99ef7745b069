#include "gpio/rp1.hpp"

#include <gtest/gtest.h>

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
    // The check reads the pin's CTRL: a function set since then is no output of ours.
    const auto log = chip->log().entries();
    ASSERT_EQ(log.size(), before + 4);
    EXPECT_EQ(log[before].op, access::kind::read);
    EXPECT_EQ(log[before].offset, ctrl_offset(2));
    EXPECT_EQ(log[before + 1].offset, rio_out + clear_alias);
    EXPECT_EQ(log[before + 2].offset, ctrl_offset(2));
    EXPECT_EQ(log[before + 3].offset, rio_out + set_alias);
    EXPECT_EQ(log[before + 3].value, 0x4U);
    EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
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
