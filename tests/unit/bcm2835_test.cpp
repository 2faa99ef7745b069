#include "gpio/bcm2835.hpp"

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin::testing {
namespace {

using bcm2835::fsel_bits;
using bcm2835::fsel_mask;
using bcm2835::fsel_shift;
using bcm2835::function;

// A GPFSEL word with every field set to an assorted function that must survive each change to
// another pin's field.
constexpr std::uint32_t neighbours = 0b010'011'111'110'101'100'001'000'000'111;

std::uint32_t with_pin(unsigned pin, function f) {
    return (neighbours & ~(fsel_mask << fsel_shift(pin))) | fsel_bits(pin, f);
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
    auto chip = std::make_shared<sim_bcm2835>(with_pin(2, c.former), 0);
    {
        auto line = chip->line(2);
        EXPECT_EQ(chip->function(2), function::output);
        EXPECT_TRUE(chip->log().drives(2).empty()) << "creation must drive no level";
    }
    EXPECT_EQ(chip->function(2), c.former);
    const auto log = chip->log();
    std::vector<std::uint32_t> writes;
    for (const auto f : c.writes) {
        writes.push_back(static_cast<std::uint32_t>(f));
    }
    EXPECT_EQ(log.function_writes(2), writes);
    EXPECT_EQ(chip->gpfsel(0) & ~(fsel_mask << fsel_shift(2)),
              neighbours & ~(fsel_mask << fsel_shift(2)))
        << "the other pins of GPFSEL0 changed";
    EXPECT_EQ(log.forbidden(), std::vector<std::string>{});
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

// The names that diagnostics give GPFSEL's codes, as the datasheet's table 6-2 lists them.
TEST(bcm2835_function_name, is_the_datasheets_for_each_code) {
    const std::pair<unsigned, const char*> table[] = {
        {0b000, "input"}, {0b001, "output"}, {0b100, "ALT0"}, {0b101, "ALT1"},
        {0b110, "ALT2"},  {0b111, "ALT3"},   {0b011, "ALT4"}, {0b010, "ALT5"}};
    for (const auto& [code, name] : table) {
        EXPECT_EQ(function_name(static_cast<function>(code)), name) << code;
    }
}

// Every pin has its field and its level bits in the words its number selects.
TEST(bcm2835_line, reaches_each_pin_in_its_own_words_and_bits) {
    struct row {
        unsigned pin;
        const gpio_family& family;
        std::size_t fsel;
        unsigned shift;
        std::size_t set;
        std::size_t clear;
    };
    for (const row r : {
             row{0, bcm2835_family, 0x00, 0, 0x1c, 0x28},    // first field of the first word
             row{2, bcm2835_family, 0x00, 6, 0x1c, 0x28},    // the LED's pin
             row{9, bcm2835_family, 0x00, 27, 0x1c, 0x28},   // last field of a word
             row{10, bcm2835_family, 0x04, 0, 0x1c, 0x28},   // first field of the next
             row{27, bcm2835_family, 0x08, 21, 0x1c, 0x28},  //
             row{31, bcm2835_family, 0x0c, 3, 0x1c, 0x28},   // last bit of bank 0
             row{32, bcm2835_family, 0x0c, 6, 0x20, 0x2c},   // first bit of bank 1
             row{53, bcm2835_family, 0x14, 9, 0x20, 0x2c},   // last pin of BCM2835/6/7
             row{57, bcm2711_family, 0x14, 21, 0x20, 0x2c},  // last pin of BCM2711
         }) {
        SCOPED_TRACE("GPIO " + std::to_string(r.pin));
        std::array<std::uint32_t, 6> start{};
        start.fill(neighbours);
        start.at(r.fsel / 4) = (neighbours & ~(fsel_mask << r.shift)) |
                               (static_cast<std::uint32_t>(function::alt3) << r.shift);
        auto chip = std::make_shared<sim_bcm2835>(start, 0, r.family);
        {
            auto line = chip->line(r.pin);
            EXPECT_EQ(chip->gpfsel(static_cast<unsigned>(r.fsel / 4)),
                      (neighbours & ~(fsel_mask << r.shift)) |
                          (static_cast<std::uint32_t>(function::output) << r.shift));
            const auto before = chip->log().entries().size();
            line->check_still_output();
            line->drive(level::high);
            line->check_still_output();
            line->drive(level::low);
            // The check reads the pin's GPFSEL word: a function set since then is no output of
            // ours.
            const auto log = chip->log().entries();
            ASSERT_EQ(log.size(), before + 4);
            const std::uint32_t bit = std::uint32_t{1} << (r.pin % 32);
            for (const std::size_t read : {before, before + 2}) {
                EXPECT_EQ(log[read].op, access::kind::read);
                EXPECT_EQ(log[read].offset, r.fsel);
            }
            EXPECT_EQ(log[before + 1].op, access::kind::write);
            EXPECT_EQ(log[before + 1].offset, r.set);
            EXPECT_EQ(log[before + 1].value, bit);
            EXPECT_EQ(log[before + 3].offset, r.clear);
            EXPECT_EQ(log[before + 3].value, bit);
        }
        for (unsigned word = 0; word < 6; ++word) {
            EXPECT_EQ(chip->gpfsel(word), start.at(word)) << "GPFSEL" << word << " after release";
        }
        EXPECT_EQ(chip->log().forbidden(), std::vector<std::string>{});
    }
}

TEST(bcm2835_line, refuses_a_pin_the_chip_does_not_have) {
    for (const auto& [pin, family] :
         {std::pair{54U, &bcm2835_family}, std::pair{58U, &bcm2711_family},
          std::pair{999U, &bcm2835_family}}) {
        auto chip = std::make_shared<sim_bcm2835>(std::array<std::uint32_t, 6>{}, 0, *family);
        expect_error(error_kind::invalid_pin,
                     "GPIO " + std::to_string(pin) + " does not exist: this chip has GPIO 0 to " +
                         std::to_string(family->pin_count - 1),
                     [&] { chip->line(pin); });
        EXPECT_TRUE(chip->log().entries().empty()) << "a refused pin must not be touched";
        EXPECT_EQ(chip->attached(), 0);
    }
}

}  // namespace
}  // namespace flarepin::testing
