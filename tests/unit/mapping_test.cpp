#include "gpio/mapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "expect_error.hpp"
#include "fixture_root.hpp"
#include "flarepin/error.hpp"

namespace flarepin::testing {
namespace {

device_window window_of(const std::string& path, std::size_t size = 0x1000) {
    return {.path = path, .offset = 0, .size = size};
}

TEST(map_window, reads_and_writes_the_file_in_32_bit_words) {
    const fixture_root root({});
    root.sparse("block", 0x2000);
    const device_window window{.path = root / "block", .offset = 0x1000, .size = 0x1000};
    {
        const auto block = map_window(window, file_type::regular_file);
        ASSERT_TRUE(block);
        block->write(0x1c, 0x0000'0004);
        EXPECT_EQ(block->read(0x1c), 0x4U);
        EXPECT_EQ(block->read(0x20), 0U);
    }
    const auto again = map_window(window, file_type::regular_file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->read(0x1c), 0x4U) << "a shared mapping writes through to the file";
}

TEST(map_window, takes_a_character_device) {
    // /dev/zero maps as shared memory of zeros.
    const auto block = map_window(window_of("/dev/zero"), file_type::character_device);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->read(0), 0U);
}

// An absent file is no error: the caller goes on to the next device file.
TEST(map_window, gives_nothing_for_a_file_that_is_not_there) {
    const fixture_root root({});
    EXPECT_EQ(map_window(window_of(root / "dev/missing"), file_type::character_device), nullptr);
}

TEST(map_window, says_what_is_wrong_with_the_file) {
    const fixture_root root(
        {{"dev/gpiomem", std::string(4096, '\0')}, {"dev/empty", ""}, {"dir/", ""}});
    struct row {
        std::string path;
        error_kind kind;
        std::string text;
        int errnum;  // that the error carries for the caller's advice; 0: none
    };
    for (const row& r : {
             row{root / "dir", error_kind::os_error,
                 "cannot open " + (root / "dir") + ": Is a directory (os error 21)", EISDIR},
             // a plain file where the device should be: the writes would land in it
             row{root / "dev/gpiomem", error_kind::not_a_device,
                 root / "dev/gpiomem" + " is a regular file, not a character device", 0},
             // ... and an empty one would end the program with SIGBUS at the first access
             row{root / "dev/empty", error_kind::not_a_device,
                 root / "dev/empty" + " is a regular file, not a character device", 0},
             // a device whose driver has no mmap
             row{"/dev/null", error_kind::mapping_refused,
                 "the kernel refused to map 4096 bytes at 0x0 of /dev/null: No such device (os "
                 "error 19)",
                 ENODEV},
         }) {
        const auto e = expect_error(r.kind, r.text, [&] {
            const auto block = map_window(window_of(r.path), file_type::character_device);
        });
        if (e) {
            EXPECT_EQ(e->errnum(), r.errnum) << e->what();
            EXPECT_EQ(e->hint(), "") << "the mapping knows nothing of what the file is for";
        }
    }
}

TEST(open_failure, classes_the_error_number) {
    struct row {
        int errnum;
        bool absent;
        error_kind kind;  // when not absent
    };
    const error_kind none = error_kind::internal;
    for (const row r :
         {row{EACCES, false, error_kind::permission_denied},
          row{EPERM, false, error_kind::permission_denied},  // a device cgroup, seccomp
          row{ENOENT, true, none}, row{ENXIO, true, none},   // a node, no driver
          row{ENODEV, true, none}, row{EMFILE, false, error_kind::os_error},
          row{EIO, false, error_kind::os_error}}) {
        SCOPED_TRACE(os_error_text(r.errnum));
        EXPECT_EQ(means_absent(r.errnum), r.absent);
        if (!r.absent) {
            const error e = open_failure("/dev/gpiomem", r.errnum);
            EXPECT_EQ(to_string(e.kind()), to_string(r.kind)) << e.what();
            EXPECT_EQ(e.what(), "cannot open /dev/gpiomem: " + os_error_text(r.errnum));
            EXPECT_EQ(e.errnum(), r.errnum);
            EXPECT_EQ(e.hint(), "");
        }
    }
}

}  // namespace
}  // namespace flarepin::testing
