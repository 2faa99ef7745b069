#include "flarepin/gpio/bcm2835.hpp"

#include <gtest/gtest.h>

#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin::testing {
namespace {

using bcm2835::function;

// GPFSEL0 with pins 0, 1 and 3..9 set to assorted functions that must survive every change to
// pin 2's field.
constexpr std::uint32_t neighbours = 0b010'011'111'110'101'100'001'000'000'111;

std::uint32_t with_pin2(function f) {
    return (neighbours & ~(bcm2835::fsel_mask << 6)) | (static_cast<std::uint32_t>(f) << 6);
}

struct former_case {
    function former;
    std::vector<function> writes;  // what pin 2's field receives over the output's life
};

void PrintTo(const former_case& c, std::ostream* out) {
    *out << "former function " << static_cast<unsigned>(c.former);
}

class bcm2835_former : public ::testing::TestWithParam<former_case> {};

TEST_P(bcm2835_former, becomes_output_and_gets_its_function_back) {
    const auto& c = GetParam();
    auto chip = std::make_shared<sim_bcm2835>(with_pin2(c.former), 0);
    {
        auto line = chip->output(2);
        EXPECT_EQ(chip->function(2), function::output);
        EXPECT_TRUE(drives(chip->log(), 2).empty()) << "creation must drive no level";
    }
    EXPECT_EQ(chip->function(2), c.former);
    EXPECT_EQ(function_writes(chip->log(), 2), c.writes);
    EXPECT_EQ(chip->log().back().value & ~(bcm2835::fsel_mask << 6),
              neighbours & ~(bcm2835::fsel_mask << 6))
        << "the other pins of GPFSEL0 changed";
    EXPECT_TRUE(forbidden(chip->log()).empty());
    EXPECT_EQ(chip->attached(), 0);
}

INSTANTIATE_TEST_SUITE_P(functions, bcm2835_former,
                         ::testing::Values(
                             // after boot
                             former_case{function::input, {function::output, function::input}},
                             // I2C1 SDA, when I2C is enabled
                             former_case{function::alt0, {function::output, function::alt0}},
                             former_case{function::alt5, {function::output, function::alt5}},
                             // already an output: nothing to change, nothing to put back
                             former_case{function::output, {}}));

TEST(bcm2835_output, drives_through_set_and_clear_registers_only) {
    struct row {
        unsigned pin;
        unsigned pin_count;
        std::size_t set;
        std::size_t clear;
    };
    for (const row r : {row{2, 54, 0x1c, 0x28}, row{31, 54, 0x1c, 0x28}, row{32, 54, 0x20, 0x2c},
                        row{57, 58, 0x20, 0x2c}}) {
        auto chip = std::make_shared<sim_bcm2835>(0, 0, r.pin_count);
        auto line = chip->output(r.pin);
        const auto before = chip->log().size();
        line->drive(level::high);
        line->drive(level::low);
        const auto log = chip->log();
        ASSERT_EQ(log.size(), before + 2) << "pin " << r.pin;
        const std::uint32_t bit = std::uint32_t{1} << (r.pin % 32);
        EXPECT_EQ(log[before].op, access::kind::write);
        EXPECT_EQ(log[before].offset, r.set);
        EXPECT_EQ(log[before].value, bit);
        EXPECT_EQ(log[before + 1].offset, r.clear);
        EXPECT_EQ(log[before + 1].value, bit);
    }
}

TEST(bcm2835_output, refuses_a_pin_the_chip_does_not_have) {
    for (const auto& [pin, count] :
         {std::pair{54U, 54U}, std::pair{58U, 58U}, std::pair{999U, 54U}}) {
        auto chip = std::make_shared<sim_bcm2835>(0, 0, count);
        try {
            chip->output(pin);
            ADD_FAILURE() << "GPIO " << pin << " accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.kind(), error_kind::invalid_pin);
            EXPECT_EQ(std::string(e.what()), "GPIO " + std::to_string(pin) +
                                                 " does not exist: this chip has GPIO 0 to " +
                                                 std::to_string(count - 1));
        }
        EXPECT_TRUE(chip->log().empty()) << "a refused pin must not be touched";
        EXPECT_EQ(chip->attached(), 0);
    }
}

}  // namespace
}  // namespace flarepin::testing
