#include "gpio/device_files.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "child.hpp"
#include "expect_error.hpp"
#include "fixture_root.hpp"
#include "flarepin/error.hpp"
#include "flarepin/file.hpp"
#include "gpio/bcm2835.hpp"
#include "gpio/rp1.hpp"

namespace flarepin::testing {
namespace {

using namespace std::string_literals;

const std::string dt = "proc/device-tree/";
const tree pi2{{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
               {dt + "soc/ranges", cells({0x7e000000, 0x3f000000, 0x01000000})}};
const tree pi4{{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
               {dt + "soc/ranges", cells({0x7e000000, 0, 0xfe000000, 0x01800000})}};
const tree pi4_high{{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
                    {dt + "soc/ranges", cells({0x7c000000, 0x4, 0x7c000000, 0x04000000})}};
const tree pi5{{dt + "compatible", "raspberrypi,5-model-b\0brcm,bcm2712\0"s}};

// The plain files of a fixture mapped as the device files would be, each window recorded.
struct recording_mapper {
    std::vector<device_window> tried;
    window_mapper map() {
        return [this](const device_window& window) -> std::unique_ptr<register_block> {
            tried.push_back(window);
            return map_window(window, file_type::regular_file);
        };
    }
};

std::uint32_t word_at(const std::string& path, std::uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint32_t word = 0;
    // The file holds the word as the CPU stored it.
    in.read(reinterpret_cast<char*>(&word), sizeof word);
    return word;
}

// Whether mmap reaches file offsets above 4 GiB here: qemu-arm 7.2 cuts a 32-bit guest's offsets
// to 32 bits, which a real kernel does not.
bool maps_above_4_gib() {
    const fixture_root root({});
    root.sparse("probe", 0x1'0000'2000);
    map_window({.path = root / "probe", .offset = 0x1'0000'1000, .size = 0x1000},
               file_type::regular_file)
        ->write(0, 0x1234'5678);
    return word_at(root / "probe", 0x1'0000'1000) == 0x1234'5678;
}

struct route_case {
    const char* name;
    tree board;
    std::map<std::string, std::uint64_t> files;  // device file -> size, made sparse
    std::vector<std::string> tried;              // the files mapped, in order
    std::uint64_t offset;                        // of the last
    std::size_t size;
    std::size_t set_register;  // where pin 2's drive high lands in the window
};

void PrintTo(const route_case& c, std::ostream* out) {
    *out << c.name;
}

class gpio_route : public ::testing::TestWithParam<route_case> {};

TEST_P(gpio_route, maps_the_familys_device_file_or_dev_mem_at_the_block) {
    const auto& c = GetParam();
    if (c.offset > 0xffff'ffff && !maps_above_4_gib()) {
        GTEST_SKIP() << "mmap offsets above 4 GiB are cut short in this emulator";
    }
    tree board = c.board;
    board["proc/cmdline"] = "console=ttyAMA0 quiet\n";
    const fixture_root root(board);
    for (const auto& [name, size] : c.files) {
        root.sparse(name, size);
    }
    // The advice's inputs are read only for a failure: on the way that works, nothing opens
    // /proc/cmdline.
    const unique_fd opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(opens);
    ASSERT_GE(inotify_add_watch(opens.get(), (root / "proc/cmdline").c_str(), IN_OPEN), 0);
    recording_mapper mapper;
    {
        auto line = open_board_line(root.path(), 2, mapper.map());
        line->drive(level::high);
        EXPECT_TRUE(line->description().ends_with(" through " + root / c.tried.back()))
            << line->description();
    }
    ASSERT_EQ(mapper.tried.size(), c.tried.size());
    for (std::size_t i = 0; i < c.tried.size(); ++i) {
        EXPECT_EQ(mapper.tried[i].path, root / c.tried[i]);
    }
    EXPECT_EQ(mapper.tried.back().offset, c.offset);
    EXPECT_EQ(mapper.tried.back().size, c.size);
    EXPECT_EQ(word_at(root / c.tried.back(), c.offset + c.set_register), 0x4U)
        << "the drive did not land in the block";
    std::array<char, 256> event{};
    EXPECT_LT(read(opens.get(), event.data(), event.size()), 0) << "/proc/cmdline was opened";
}

constexpr std::size_t gpset0 = bcm2835::gpset0;
constexpr std::size_t rio_out_set = rp1::rio_out + rp1::set_alias;

INSTANTIATE_TEST_SUITE_P(
    boards, gpio_route,
    ::testing::Values(
        route_case{
            "pi2_gpiomem", pi2, {{"dev/gpiomem", 0x1000}}, {"dev/gpiomem"}, 0, 0x1000, gpset0},
        // /dev/mem is there too, and only a fallback
        route_case{"pi2_gpiomem_first",
                   pi2,
                   {{"dev/gpiomem", 0x1000}, {"dev/mem", 0x3f20'1000}},
                   {"dev/gpiomem"},
                   0,
                   0x1000,
                   gpset0},
        route_case{"pi2_dev_mem",
                   pi2,
                   {{"dev/mem", 0x3f20'1000}},
                   {"dev/gpiomem", "dev/mem"},
                   0x3f20'0000,
                   0x1000,
                   gpset0},
        route_case{
            "pi4_gpiomem", pi4, {{"dev/gpiomem", 0x1000}}, {"dev/gpiomem"}, 0, 0x1000, gpset0},
        route_case{"pi4_dev_mem",
                   pi4,
                   {{"dev/mem", 0xfe20'1000}},
                   {"dev/gpiomem", "dev/mem"},
                   0xfe20'0000,
                   0x1000,
                   gpset0},
        route_case{"pi4_high_peripherals_dev_mem",
                   pi4_high,
                   {{"dev/mem", 0x4'7e20'1000}},
                   {"dev/gpiomem", "dev/mem"},
                   0x4'7e20'0000,
                   0x1000,
                   gpset0},
        // a Pi 5 has gpiomem0 to 4, each for one block: the first is GPIO bank 0's
        route_case{"pi5_gpiomem0",
                   pi5,
                   {{"dev/gpiomem0", 0x30000}, {"dev/gpiomem", 0x1000}},
                   {"dev/gpiomem0"},
                   0,
                   0x30000,
                   rio_out_set},
        route_case{"pi5_dev_mem",
                   pi5,
                   {{"dev/mem", 0x1f'0010'0000}},
                   {"dev/gpiomem0", "dev/mem"},
                   0x1f'000d'0000,
                   0x30000,
                   rio_out_set}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(gpio_route, neither_device_file_is_an_error_that_names_both) {
    const fixture_root root(pi5);
    recording_mapper mapper;
    const auto e = expect_error(
        error_kind::no_device,
        "neither " + (root / "dev/gpiomem0") + " nor " + (root / "dev/mem") + " exists",
        [&] { open_board_line(root.path(), 2, mapper.map()); });
    EXPECT_EQ(e->hint(),
              "use a kernel that provides /dev/gpiomem0 (Raspberry Pi OS), or one with "
              "/dev/mem");
    EXPECT_EQ(mapper.tried.size(), 2U);
}

// A /dev without the device while the kernel has it (a unit's PrivateDevices=, a container's or
// a chroot's /dev) is told as such, not as a kernel without it, whichever driver shows it.
TEST(gpio_route, a_dev_without_the_kernels_device_is_told_as_such) {
    const struct {
        const tree* board;
        std::string shown;
        std::string device;
    } cases[] = {
        {&pi2, "/sys/class/misc/gpiomem", "/dev/gpiomem"},
        {&pi2, "/sys/class/bcm2835-gpiomem/gpiomem", "/dev/gpiomem"},
        {&pi5, "/sys/class/misc/gpiomem0", "/dev/gpiomem0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        tree files = *c.board;
        files[c.shown.substr(1) + "/dev"] = "247:0\n";
        const fixture_root root(files);
        recording_mapper mapper;
        const auto e =
            expect_error(error_kind::no_device,
                         "neither " + (root / c.device.substr(1)) + " nor " + (root / "dev/mem") +
                             " exists in this process's /dev, though the kernel has " + c.device +
                             " (" + c.shown + ")",
                         [&] { open_board_line(root.path(), 2, mapper.map()); });
        EXPECT_TRUE(e->hint().starts_with("give this process the kernel's " + c.device + " (" +
                                          c.shown +
                                          " shows it), which its own /dev lacks, as a "
                                          "unit's PrivateDevices=yes"))
            << e->hint();
    }
}

// A refused gpiomem device is the answer, not a reason to try /dev/mem; the diagnostic says what
// the device is and what fits: the group's advice where the owner, group and mode refuse this
// process, and something else (a device cgroup, a security module) where they allow it. Each row
// runs in a child with the row's user and groups.
TEST(gpio_route, a_refused_gpiomem_says_what_it_found_and_what_to_do) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the fixture's device another group needs root";
    }
    constexpr uid_t nobody = 65534;
    constexpr gid_t gpio = 4242;
    struct row {
        uid_t user;
        std::vector<gid_t> groups;  // the process's supplementary groups
        gid_t group;                // the device's
        mode_t mode;
        std::string found;
        std::string hint;
        gid_t primary = nobody;    // the process's own group
        tree user_namespace = {};  // its /proc/self/gid_map and the overflow id, where it has one
    };
    // A rootless container's: the namespace's root is the host's user 1000, and the host's
    // groups show as the overflow id, nogroup.
    const tree rootless{{"proc/self/gid_map", "         0       1000          1\n"},
                        {"proc/sys/kernel/overflowgid", "65534\n"}};
    const tree first_namespace{{"proc/self/gid_map", "         0          0 4294967295\n"},
                               {"proc/sys/kernel/overflowgid", "65534\n"}};
    const std::string unmapped =
        "root:nogroup with mode 0660, as this process's user namespace shows a group that it does "
        "not map: the device's group on the host is not mapped into it";
    const std::string keep_groups =
        "from this process, even from its root: keep the host's supplementary groups in the "
        "namespace (rootless podman run --group-add keep-groups), or run without a user namespace";
    const std::string join =
        "add the user to the gpio group (sudo adduser $USER gpio, then log in "
        "again), or run as root";
    const std::string elsewhere =
        "let this process open it, so something else refuses: a device "
        "cgroup (a unit's DevicePolicy= and DeviceAllow=";
    for (const row& r : {
             // Raspberry Pi OS's device, a user outside gpio
             row{nobody,
                 {},
                 gpio,
                 0660,
                 "root:gpio with mode 0660, and this process is not in group gpio",
                 join},
             // no udev rule gave it to gpio
             row{nobody,
                 {0},
                 0,
                 0600,
                 "root:root with mode 0600, and this process is in group root",
                 "should belong to group gpio: install a udev rule"},
             // the group is right, its mode is not
             row{nobody,
                 {gpio},
                 gpio,
                 0600,
                 "root:gpio with mode 0600, and this process is in group gpio",
                 "group gpio may not read and write"},
             // the group may read only; the others' bits do not count for a member
             row{nobody,
                 {gpio},
                 gpio,
                 0640,
                 "root:gpio with mode 0640, and this process is in group gpio",
                 "group gpio may not read and write"},
             row{nobody,
                 {gpio},
                 gpio,
                 0606,
                 "root:gpio with mode 0606, and this process is in group gpio",
                 "group gpio may not read and write"},
             // a member by its own group rather than a supplementary one, refused by a
             // device cgroup (a unit's DeviceAllow=, a container's device rules)
             row{nobody,
                 {},
                 gpio,
                 0660,
                 "root:gpio with mode 0660, and this process is in group gpio",
                 elsewhere,
                 gpio},
             // all is right, and the open is refused all the same: a unit's DeviceAllow=
             row{nobody,
                 {gpio},
                 gpio,
                 0660,
                 "root:gpio with mode 0660, and this process is in group gpio",
                 elsewhere},
             row{0,
                 {},
                 gpio,
                 0660,
                 "root:gpio with mode 0660, and this process runs as root",
                 elsewhere},
             // the root of a rootless container (unshare -r), and a user of one (unshare -c),
             // whatever groups the namespace gives it: the device's group is the host's
             row{0, {}, nobody, 0660, unmapped, keep_groups, nobody, rootless},
             row{nobody, {nobody}, nobody, 0660, unmapped, keep_groups, nobody, rootless},
             // the others' bits would let any process open it: the namespace is not the cause
             row{nobody,
                 {},
                 nobody,
                 0666,
                 "root:nogroup with mode 0666, and this process is in group nogroup",
                 elsewhere,
                 nobody,
                 rootless},
             // in the first namespace, nogroup is a group like any other
             row{nobody,
                 {},
                 nobody,
                 0660,
                 "root:nogroup with mode 0660, and this process is not in group nogroup",
                 "should belong to group gpio: install a udev rule",
                 gpio + 1,
                 first_namespace},
         }) {
        SCOPED_TRACE(r.found);
        tree files = pi2;
        files["etc/group"] = "root:x:0:\ngpio:x:4242:pi\nnogroup:x:65534:\n";
        files["etc/passwd"] = "root:x:0:0:root:/root:/bin/sh\n";
        files["dev/gpiomem"] = "";
        files.insert(r.user_namespace.begin(), r.user_namespace.end());
        const fixture_root root(files);
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        ASSERT_EQ(chown((root / "dev/gpiomem").c_str(), 0, r.group), 0);
        ASSERT_EQ(chmod((root / "dev/gpiomem").c_str(), r.mode), 0);
        const std::string said = said_by_child([&]() -> std::string {
            if (r.user != 0 && (setgroups(r.groups.size(), r.groups.data()) != 0 ||
                                setresgid(r.primary, r.primary, r.primary) != 0 ||
                                setresuid(r.user, r.user, r.user) != 0)) {
                return "no such user";
            }
            int tries = 0;
            const window_mapper refusing =
                [&](const device_window& window) -> std::unique_ptr<register_block> {
                ++tries;
                throw open_failure(window.path, EACCES);
            };
            try {
                open_board_line(root.path(), 2, refusing);
            } catch (const error& e) {
                return std::to_string(tries) + "\n" + e.what() + "\n" + e.hint();
            }
            return "opened";
        });
        EXPECT_TRUE(said.starts_with("1\ncannot open " + (root / "dev/gpiomem") +
                                     ": Permission denied (os error 13); it belongs to " + r.found +
                                     "\n"))
            << said;
        EXPECT_NE(said.find(r.hint), std::string::npos) << said;
    }
}

// On a /dev mounted nodev (some containers' and sandboxes'), no device file opens, not even for
// root: the advice is the mount's, not the group's or root's. Made so in a mount namespace of a
// child's own, with a real device node (/dev/zero's numbers) on a tmpfs mounted nodev.
TEST(gpio_route, a_device_file_on_a_nodev_mount_gets_the_mounts_advice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace and a device node need root";
    }
    for (const char* name : {"dev/gpiomem", "dev/mem"}) {
        SCOPED_TRACE(name);
        const fixture_root root(pi2);
        const std::string said = said_by_child([&]() -> std::string {
            std::filesystem::create_directories(root / "dev");
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return "no namespace";
            }
            if (mount("tmpfs", (root / "dev").c_str(), "tmpfs", MS_NODEV, nullptr) != 0 ||
                mknod((root / name).c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
                return "no mount";
            }
            try {
                open_board_line(root.path(), 2, map_device);
            } catch (const error& failure) {
                return std::string(failure.what()) + "\n" + failure.hint();
            }
            return "opened";
        });
        if (said == "no namespace") {
            GTEST_SKIP() << "no mount namespace here";
        }
        EXPECT_TRUE(said.starts_with("cannot open " + (root / name) +
                                     ": Permission denied (os error 13)\n" + (root / name) +
                                     " lies on a file system mounted nodev"))
            << said;
    }
}

// The advice each file gives when it may not be opened or mapped. Where /dev/gpiomem cannot be
// examined, the advice is to join its group; /dev/mem's is root's, and iomem=relaxed's.
TEST(gpio_route, each_device_file_has_its_own_advice) {
    EXPECT_EQ(gpiomem_window(rp1_family, "/").path, "/dev/gpiomem0");
    EXPECT_EQ(devmem_window(bcm2835_family, 0x3f20'0000, "/").path, "/dev/mem");
    const fixture_root root({});
    const error refused = open_failure("/dev/gpiomem", EACCES);
    EXPECT_NE(gpiomem_failure(refused, bcm2835_family, root.path()).hint().find("gpio group"),
              std::string::npos);
    EXPECT_EQ(devmem_failure(refused, bcm2835_family, 0x3f20'0000, root.path()).hint(),
              "/dev/mem needs root: run as root, or use a kernel that provides /dev/gpiomem "
              "(Raspberry Pi OS)");
    const error strict(error_kind::mapping_refused, os_cause{EPERM}, "the kernel refused");
    EXPECT_EQ(devmem_failure(strict, bcm2835_family, 0x3f20'0000, root.path()).hint(),
              "boot the kernel with iomem=relaxed, or use a kernel that provides /dev/gpiomem "
              "(Raspberry Pi OS)");
    // Above 4 GiB a 32-bit process needs more than iomem=relaxed.
    const std::string high =
        devmem_failure(strict, bcm2711_family, 0x4'7e20'0000, root.path()).hint();
    EXPECT_EQ(high.starts_with("this block lies above 4 GiB"), sizeof(void*) == 4) << high;
    // What was said stays as the mapping said it, from where it said it.
    const error told = devmem_failure(strict, bcm2835_family, 0x3f20'0000, root.path());
    EXPECT_STREQ(told.what(), strict.what());
    EXPECT_EQ(told.errnum(), EPERM);
    EXPECT_EQ(told.where().line(), strict.where().line());
}

}  // namespace
}  // namespace flarepin::testing

namespace flarepin::testing {
namespace {

// /dev/mem's refusal gets the advice that fits its error: iomem=relaxed only for the EPERM of a
// kernel that runs without it, nothing of it for a full address space or another error.
TEST(devmem_failure, advises_iomem_relaxed_only_where_it_fits) {
    struct row {
        const char* name;
        tree files;
        int errnum;
        const char* hint;  // its start; empty: none
    };
    const tree relaxed{{"proc/cmdline", "console=ttyAMA0 root=/dev/mmcblk0 iomem=relaxed quiet\n"}};
    const tree strict{{"proc/cmdline", "console=ttyAMA0 root=/dev/mmcblk0 quiet\n"}};
    for (const row& r : {
             row{"the protection, command line without it", strict, EPERM,
                 "boot the kernel with iomem=relaxed, or use a kernel that provides /dev/gpiomem"},
             row{"the protection, no /proc/cmdline to tell",
                 {},
                 EPERM,
                 "boot the kernel with iomem=relaxed"},
             row{"EPERM with iomem=relaxed: a seccomp filter", relaxed, EPERM,
                 "the kernel runs with iomem=relaxed already, so the refusal comes from elsewhere"},
             row{"a full address space", strict, ENOMEM,
                 "the process's address space is full: raise its limit (ulimit -v)"},
             row{"a full address space, iomem=relaxed", relaxed, ENOMEM,
                 "the process's address space is full"},
             row{"another error", strict, EINVAL, ""},
         }) {
        SCOPED_TRACE(r.name);
        const fixture_root root(r.files);
        const auto failure = devmem_failure(
            error(error_kind::mapping_refused, os_cause{r.errnum},
                  "the kernel refused to map 4096 bytes at 0x3f200000 of /dev/mem: " +
                      os_error_text(r.errnum)),
            bcm2835_family, 0x3f20'0000, root.path());
        EXPECT_EQ(failure.kind(), error_kind::mapping_refused);
        EXPECT_TRUE(std::string(failure.what()).ends_with(os_error_text(r.errnum)))
            << failure.what();
        if (*r.hint == '\0') {
            EXPECT_EQ(failure.hint(), "");
        } else {
            EXPECT_TRUE(failure.hint().starts_with(r.hint)) << failure.hint();
        }
    }
}

}  // namespace
}  // namespace flarepin::testing

namespace flarepin::testing {
namespace {

// The pin count comes with the detected SoC: a Pi 4's BCM2711 has GPIO 57, and no GPIO 58.
TEST(open_board_line, a_detected_pi_4_reaches_gpio_57_and_refuses_58) {
    const fixture_root root(pi4);
    root.sparse("dev/gpiomem", 0x1000);
    recording_mapper mapper;
    {
        auto line = open_board_line(root.path(), 57, mapper.map());
        line->drive(level::high);
        EXPECT_EQ(line->description(), "GPIO 57 of a BCM2711 through " + root / "dev/gpiomem");
    }
    EXPECT_EQ(word_at(root / "dev/gpiomem", bcm2835::gpset0 + 4), 1U << (57 - 32));
    expect_error(error_kind::invalid_pin, "GPIO 58 does not exist: this chip has GPIO 0 to 57",
                 [&] { open_board_line(root.path(), 58, mapper.map()); });
}

}  // namespace
}  // namespace flarepin::testing
