#include "gpio/board.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child.hpp"
#include "expect_error.hpp"
#include "fixture_root.hpp"
#include "flarepin/error.hpp"

namespace flarepin::testing {
namespace {

using namespace std::string_literals;

// Has no leading slash, because the keys of a tree are relative to the fixture's root.
const std::string dt = "proc/device-tree/";
// Two entries of three cells: bus address, CPU address, size. The GPIO block is at bus address
// 0x7e200000, which is 0x200000 into the first entry, so it lands at 0x3f000000 + 0x200000 =
// 0x3f200000. The second entry doesn't contain it.
const std::string pi2_ranges =
    cells({0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000});
// Here a CPU address takes two cells, high word first, so an entry has four. The first maps
// 0x7e000000 to 0xfe000000 and puts GPIO at 0xfe200000. The second covers 0x7c000000 up to but not
// including 0x7e000000, so it must not be picked for the GPIO block.
const std::string pi4_ranges =
    cells({0x7e000000, 0, 0xfe000000, 0x01800000, 0x7c000000, 0, 0xfc000000, 0x02000000, 0x40000000,
           0, 0xff800000, 0x00800000});

struct known_case {
    // Becomes the last part of the test's name, so it must be unique in its suite and consist of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    tree files;
    std::string_view soc;
    // Needs 64 bits: 0x47e200000 and 0x1f000d0000 in the table below don't fit in 32.
    std::uint64_t gpio_base;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// known_case. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const known_case& c, std::ostream* out) {
    *out << c.name;
}

class detect_known : public ::testing::TestWithParam<known_case> {};

TEST_P(detect_known, finds_the_soc_and_its_gpio_block) {
    const fixture_root root(GetParam().files);
    const board found = detect_board(root.path());
    ASSERT_NE(found.soc, nullptr);
    EXPECT_EQ(found.soc->name, GetParam().soc);
    EXPECT_EQ(found.gpio_base, GetParam().gpio_base);
}

// The s suffix keeps the NULs that separate and end the compatible strings; a plain literal would
// stop at the first. In a new-style revision code, marked by bit 23, bits 12 to 15 name the
// processor: a02082 gives 2 (BCM2837), c03111 gives 3 (BCM2711), d04170 gives 4 (BCM2712). Code
// 1000012 has bit 24 set but not bit 23, so it is still old-style. Cases without soc/ranges expect
// the SoC's usual address. With high peripherals the sum is 0x47c000000 + 0x2200000 = 0x47e200000.
INSTANTIATE_TEST_SUITE_P(
    boards, detect_known,
    ::testing::Values(
        known_case{"pi2",
                   {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                    {dt + "soc/ranges", pi2_ranges}},
                   "BCM2836",
                   0x3f200000},
        known_case{"pi2_v1_2",
                   {{dt + "compatible", "raspberrypi,2-model-b-rev2\0brcm,bcm2837\0"s},
                    {dt + "soc/ranges", pi2_ranges}},
                   "BCM2837",
                   0x3f200000},
        known_case{"pi3",
                   {{dt + "compatible", "raspberrypi,3-model-b\0brcm,bcm2837\0"s},
                    {dt + "soc/ranges", pi2_ranges}},
                   "BCM2837",
                   0x3f200000},
        known_case{"zero_2_w",
                   {{dt + "compatible", "raspberrypi,model-zero-2-w\0brcm,bcm2837\0"s},
                    {dt + "soc/ranges", pi2_ranges}},
                   "BCM2837",
                   0x3f200000},
        known_case{"pi4",
                   {{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
                    {dt + "soc/ranges", pi4_ranges}},
                   "BCM2711",
                   0xfe200000},
        known_case{"pi4_address_cells_given",
                   {{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
                    {dt + "#address-cells", cells({2})},
                    {dt + "soc/ranges", pi4_ranges}},
                   "BCM2711",
                   0xfe200000},
        // the root's #address-cells, not the SoC's usual one, sizes the parent addresses
        known_case{"pi3_two_cell_parents",
                   {{dt + "compatible", "raspberrypi,3-model-b\0brcm,bcm2837\0"s},
                    {dt + "#address-cells", cells({2})},
                    {dt + "soc/ranges", cells({0x7e000000, 0, 0x3f000000, 0x01000000})}},
                   "BCM2837",
                   0x3f200000},
        // arm_peri_high=1: the peripherals move above 4 GiB
        known_case{"pi4_high_peripherals",
                   {{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
                    {dt + "soc/ranges", cells({0x7c000000, 0x4, 0x7c000000, 0x04000000})}},
                   "BCM2711",
                   0x47e200000},
        // no /proc/device-tree link, only the sysfs tree
        known_case{"pi400_sysfs_tree",
                   {{"sys/firmware/devicetree/base/compatible", "raspberrypi,400\0brcm,bcm2711\0"s},
                    {"sys/firmware/devicetree/base/soc/ranges", pi4_ranges}},
                   "BCM2711",
                   0xfe200000},
        // a kernel without a device tree: the revision code names the processor
        known_case{"pi3_cpuinfo_only",
                   {{"proc/cpuinfo", "processor\t: 0\nHardware\t: BCM2835\nRevision\t: a02082\n"}},
                   "BCM2837",
                   0x3f200000},
        // RP1 sits at a fixed address behind PCIe; soc/ranges describes something else
        known_case{"pi5",
                   {{dt + "compatible", "raspberrypi,5-model-b\0brcm,bcm2712\0"s},
                    {dt + "soc/ranges", pi4_ranges}},
                   "BCM2712",
                   0x1f000d0000},
        // the mainline tree of the D0 stepping names no plain brcm,bcm2712
        known_case{"pi5_d0_mainline",
                   {{dt + "compatible", "raspberrypi,5-model-b-d0\0brcm,bcm2712-d0\0"s}},
                   "BCM2712",
                   0x1f000d0000},
        known_case{"pi500",
                   {{dt + "compatible", "raspberrypi,500\0brcm,bcm2712\0"s}},
                   "BCM2712",
                   0x1f000d0000},
        known_case{"cm5",
                   {{dt + "compatible", "raspberrypi,5-compute-module\0brcm,bcm2712\0"s}},
                   "BCM2712",
                   0x1f000d0000},
        known_case{"pi5_cpuinfo_only",
                   {{"proc/cpuinfo", "Revision\t: d04170\n"}},
                   "BCM2712",
                   0x1f000d0000},
        // old-style codes: a Pi 1 B rev 2, and a Pi 1 A+ whose warranty bit is set
        known_case{"pi1_old_style_revision",
                   {{"proc/cpuinfo", "Hardware\t: BCM2835\nRevision\t: 000e\n"}},
                   "BCM2835",
                   0x20200000},
        // the first and the last old-style codes
        known_case{
            "pi1_old_style_first", {{"proc/cpuinfo", "Revision\t: 0002\n"}}, "BCM2835", 0x20200000},
        known_case{
            "pi1_old_style_last", {{"proc/cpuinfo", "Revision\t: 0015\n"}}, "BCM2835", 0x20200000},
        known_case{"pi1_old_style_warranty_void",
                   {{"proc/cpuinfo", "Revision\t: 1000012\n"}},
                   "BCM2835",
                   0x20200000},
        known_case{"zero_w",
                   {{dt + "compatible", "raspberrypi,model-zero-w\0brcm,bcm2835\0"s},
                    {dt + "soc/ranges", cells({0x7e000000, 0x20000000, 0x02000000})}},
                   "BCM2835",
                   0x20200000},
        // a board string we do not know, with the revision property: c03111 is a Pi 4B
        known_case{"pi4_revision_property",
                   {{dt + "compatible", "acme,custom-carrier\0"s},
                    {dt + "system/linux,revision", cells({0x00c03111})}},
                   "BCM2711",
                   0xfe200000}),
    [](const auto& test) { return std::string(test.param.name); });

struct refused_case {
    const char* name;
    tree files;
    std::string said;  // part of the diagnostic
};

void PrintTo(const refused_case& c, std::ostream* out) {
    *out << c.name;
}

class detect_refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(detect_refused, says_what_it_read) {
    const fixture_root root(GetParam().files);
    const auto e = expect_error_containing(error_kind::unknown_board, GetParam().said,
                                           [&] { detect_board(root.path()); });
    // The error is dereferenced below, so the test has to stop here if none was caught.
    ASSERT_TRUE(e);
    // A tree that names a known SoC and misplaces its block is wrong, not the board.
    const bool known_soc = GetParam().files.contains(dt + "soc/ranges");
    EXPECT_TRUE(e->hint().starts_with(known_soc ? "the device tree names a BCM"
                                                : "this program drives the GPIO of"))
        << e->hint();
}

// Where the SoC is known, the expected address shows the arithmetic: 0x12340000 + 0x200000 =
// 0x12540000. The six cells of pi2_ranges don't divide into the four-cell entries that a BCM2711
// tree has by default, and its first five bytes don't even fill two cells. The revision 1a02082a0
// has nine hex digits, more than 32 bits hold. The diagnostics print unprintable bytes as \x
// escapes, so the expected texts contain a literal backslash, written either in a raw string or
// doubled.
INSTANTIATE_TEST_SUITE_P(
    boards, detect_refused,
    ::testing::Values(
        refused_case{"pc",
                     {{"proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"}},
                     "device-tree compatible missing; device-tree revision missing; cpuinfo "
                     "without a revision code"},
        refused_case{"other_board",
                     {{dt + "compatible", "acme,board\0acme,soc\0"s}},
                     R"("acme,board\x00acme,soc\x00")"},
        refused_case{"compatible_not_terminated",
                     {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836"s}},
                     "not a Raspberry Pi"},
        refused_case{"compatible_huge",
                     {{dt + "compatible", std::string(100'000, 'x')}},
                     "compatible larger than expected"},
        // a mainline kernel says 0000: no board
        refused_case{
            "revision_zero", {{"proc/cpuinfo", "Revision\t: 0000\n"}}, "cpuinfo revision 0x0"},
        // before the first old-style code
        refused_case{"old_style_before_the_first",
                     {{"proc/cpuinfo", "Revision\t: 0001\n"}},
                     "cpuinfo revision 0x1"},
        // after the last old-style code, and not new-style
        refused_case{
            "old_style_unknown", {{"proc/cpuinfo", "Revision\t: 0016\n"}}, "cpuinfo revision 0x16"},
        // new-style, processor 5: a SoC that does not exist yet
        refused_case{"revision_of_an_unknown_processor",
                     {{"proc/cpuinfo", "Revision\t: b05170\n"}},
                     "cpuinfo revision 0xb05170"},
        refused_case{"revision_not_hex",
                     {{"proc/cpuinfo", "Revision\t: a0208z\n"}},
                     "cpuinfo without a revision code"},
        refused_case{"revision_too_long",
                     {{"proc/cpuinfo", "Revision\t: 1a02082a0\n"}},
                     "cpuinfo without a revision code"},
        refused_case{"revision_property_truncated",
                     {{dt + "system/linux,revision", "\x00\xa0"s}},
                     "device-tree revision \"\\x00\\xa0\""},
        refused_case{"ranges_truncated",
                     {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                      {dt + "soc/ranges", pi2_ranges.substr(0, 5)}},
                     "BCM2836 device tree has no usable soc/ranges"},
        refused_case{"ranges_without_gpio",
                     {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                      {dt + "soc/ranges", cells({0x40000000, 0x40000000, 0x1000})}},
                     "no usable soc/ranges"},
        refused_case{"ranges_with_a_foreign_address",
                     {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                      {dt + "soc/ranges", cells({0x7e000000, 0x12340000, 0x01000000})}},
                     "BCM2836 GPIO block at 0x12540000, where this SoC has none"},
        // BCM2835's address on a BCM2837: a wrong address must never be mapped
        refused_case{"ranges_of_another_soc",
                     {{dt + "compatible", "raspberrypi,3-model-b\0brcm,bcm2837\0"s},
                      {dt + "soc/ranges", cells({0x7e000000, 0x20000000, 0x01000000})}},
                     "GPIO block at 0x20200000"},
        refused_case{"address_cells_unusable",
                     {{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                      {dt + "#address-cells", cells({3})},
                      {dt + "soc/ranges", pi2_ranges}},
                     "BCM2836 device tree has no usable #address-cells (read: device-tree "
                     "compatible \"raspberrypi,2-model-b\\x00brcm,bcm2836\\x00\"; #address-cells "
                     "\"\\x00\\x00\\x00\\x03\")"},
        // a BCM2711 tree read with 1-cell parents would give 0x200000
        refused_case{"pi4_ranges_in_pi3_layout",
                     {{dt + "compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s},
                      {dt + "soc/ranges", pi2_ranges}},
                     "no usable soc/ranges"}),
    [](const auto& test) { return std::string(test.param.name); });

// In a chroot or container without /sys, or with /sys and its firmware/ masked (docker's and
// podman's masked paths, an empty mount), the kernel's /proc/device-tree is a link that leads
// nowhere: the diagnostic says which, and what to do, not that this is some other board.
TEST(detect_board, a_device_tree_link_that_leads_nowhere_is_said_as_such) {
    const struct {
        tree sys;
        std::string cause;
        std::string hint;
    } cases[] = {
        {{}, "/sys is not mounted", "mount sysfs"},
        // a /sys with only an empty firmware/ in it, as a root's image has it: not mounted
        {{{"sys/firmware/", ""}}, "/sys is not mounted", "mount sysfs"},
        {{{"sys/firmware/", ""}, {"sys/kernel/", ""}, {"sys/class/", ""}},
         "/sys is there, but /sys/firmware is empty, masked as a container's masked paths leave it",
         "unmask /sys/firmware (docker run --security-opt systempaths=unconfined, podman run "
         "--security-opt unmask=/sys/firmware), or bind the host's /sys/firmware/devicetree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause + " " + std::to_string(c.sys.size()));
        tree files = c.sys;
        files["proc/cpuinfo"] = "processor\t: 0\n";
        const fixture_root root(files);
        ASSERT_EQ(symlink("/sys/firmware/devicetree/base", (root / "proc/device-tree").c_str()), 0);
        const auto e = expect_error_containing(
            error_kind::unknown_board,
            "cannot read the device tree: " + (root / "proc/device-tree") +
                " is a link to /sys/firmware/devicetree/base, which leads nowhere: " + c.cause +
                " (read: device-tree compatible missing; device-tree revision missing; cpuinfo "
                "without a revision code)",
            [&] { detect_board(root.path()); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->hint().starts_with(c.hint)) << e->hint();
    }
}

// A file that is there but can't be read is a failure of its own, never an unknown board.
TEST(detect_board, a_file_that_cannot_be_read_is_an_os_error_naming_it) {
    // An absent file is no error in itself: detection can go on to another source or a default, as
    // the cases above show. A file that exists and fails to read must stop it instead, whichever
    // of the three it is.
    for (const std::string name : {"compatible", "soc/ranges", "#address-cells"}) {
        SCOPED_TRACE(name);
        // A complete Pi 2 tree, so that the one entry replaced below is the only thing that can
        // fail.
        tree files{{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s},
                   {dt + "soc/ranges", pi2_ranges}};
        // The plain file has to go first, since a file and a directory can't share a name. For
        // #address-cells there is nothing to erase, as the tree above leaves it out.
        files.erase(dt + name);
        files[dt + name + "/"] = "";  // a directory: open works, read fails with EISDIR
        const fixture_root root(files);
        // The whole message is compared, including the path under the fixture's root, so the error
        // must name the very file that failed; 21 is EISDIR on Linux.
        expect_error(error_kind::os_error,
                     "cannot read " + (root / (dt + name)) + ": Is a directory (os error 21)",
                     [&] { detect_board(root.path()); });
    }
}

// A file that tells the board and is denied to this process (a unit's InaccessiblePaths=, a
// security module) is said with what may deny it. Run as another user than root, whom a file's
// mode does not stop.
TEST(detect_board, a_refused_read_says_what_may_deny_it) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing to another user needs root";
    }
    const struct {
        tree files;
        std::string refused;
    } cases[] = {
        {{{dt + "compatible", "raspberrypi,2-model-b\0brcm,bcm2836\0"s}}, dt + "compatible"},
        {{{"proc/cpuinfo", "Revision\t: a02082\n"}}, "proc/cpuinfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const fixture_root root(c.files);
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod((root / c.refused).c_str(), 0), 0);
        const std::string said = said_by_child([&]() -> std::string {
            constexpr unsigned nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0) {
                return "no such user";
            }
            try {
                detect_board(root.path());
            } catch (const error& e) {
                return std::string(e.what()) + "\n" + e.hint();
            }
            return "read";
        });
        EXPECT_TRUE(said.starts_with("cannot read " + (root / c.refused) +
                                     ": Permission denied (os error 13)\nthe board is told by its "
                                     "device tree"))
            << said;
        EXPECT_NE(said.find("a unit's InaccessiblePaths="), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace flarepin::testing
