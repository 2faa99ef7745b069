#include "flarepin/gpio/mapping.hpp"

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "fixture_root.hpp"
#include "flarepin/error.hpp"

namespace flarepin::testing {
namespace {

device_window window_of(const std::string& path, std::size_t size = 0x1000) {
    return {
        .path = path, .offset = 0, .size = size, .open_hint = "open hint", .map_hint = "map hint"};
}

TEST(mapped_register_block, reads_and_writes_the_file_in_32_bit_words) {
    const fixture_root root({});
    root.sparse("block", 0x2000);
    {
        mapped_register_block block({.path = root / "block",
                                     .offset = 0x1000,
                                     .size = 0x1000,
                                     .open_hint = {},
                                     .map_hint = {}},
                                    file_type::regular_file);
        block.write(0x1c, 0x0000'0004);
        EXPECT_EQ(block.read(0x1c), 0x4U);
        EXPECT_EQ(block.read(0x20), 0U);
    }
    mapped_register_block again(
        {.path = root / "block", .offset = 0x1000, .size = 0x1000, .open_hint = {}, .map_hint = {}},
        file_type::regular_file);
    EXPECT_EQ(again.read(0x1c), 0x4U) << "a shared mapping writes through to the file";
}

TEST(mapped_register_block, takes_a_character_device) {
    // /dev/zero maps as shared memory of zeros.
    mapped_register_block block(window_of("/dev/zero"), file_type::character_device);
    EXPECT_EQ(block.read(0), 0U);
}

TEST(mapped_register_block, says_what_is_wrong_with_the_file) {
    const fixture_root root(
        {{"dev/gpiomem", std::string(4096, '\0')}, {"dev/empty", ""}, {"dir/", ""}});
    struct row {
        std::string path;
        error_kind kind;
        std::string text;
    };
    for (const row& r : {
             row{root / "dev/missing", error_kind::no_device,
                 "cannot open " + (root / "dev/missing") +
                     ": No such file or directory (os error 2)"},
             row{root / "dir", error_kind::os_error,
                 "cannot open " + (root / "dir") + ": Is a directory (os error 21)"},
             // a plain file where the device should be: the writes would land in it
             row{root / "dev/gpiomem", error_kind::not_a_device,
                 root / "dev/gpiomem" + " is a regular file, not a character device"},
             // ... and an empty one would end the program with SIGBUS at the first access
             row{root / "dev/empty", error_kind::not_a_device,
                 root / "dev/empty" + " is a regular file, not a character device"},
             // a device whose driver has no mmap
             row{"/dev/null", error_kind::mapping_refused,
                 "the kernel refused to map 4096 bytes at 0x0 of /dev/null: No such device (os "
                 "error 19)"},
         }) {
        const auto e = expect_error(r.kind, r.text, [&] {
            const mapped_register_block block(window_of(r.path), file_type::character_device);
        });
        if (e && r.kind == error_kind::mapping_refused) {
            EXPECT_EQ(e->hint(), "map hint");
        }
    }
}

}  // namespace
}  // namespace flarepin::testing
