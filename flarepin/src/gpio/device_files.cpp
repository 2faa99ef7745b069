#include "gpio/device_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"
#include "gpio/output_line.hpp"
#include "gpio/register_block.hpp"

namespace flarepin {

device_window gpiomem_window(const gpio_family& family, const std::string& root) {
    return {.path = path_under(root, family.gpiomem), .offset = 0, .size = family.window_size};
}

device_window devmem_window(const gpio_family& family, std::uint64_t gpio_base,
                            const std::string& root) {
    return {.path = path_under(root, "/dev/mem"), .offset = gpio_base, .size = family.window_size};
}

std::unique_ptr<register_block> map_device(const device_window& window) {
    // A regular file left at the device's path is thus refused as not_a_device instead of being
    // mapped.
    return map_window(window, file_type::character_device);
}

namespace {

// The name that table (/etc/group or /etc/passwd under root) gives id, or the number.
std::string name_of(const std::string& root, std::string_view table, unsigned id) {
    const file_contents file = read_small_file(path_under(root, table), std::size_t{1} << 20);
    std::string_view rest;
    if (file.state == file_contents::status::ok) {
        rest = file.data;
    }
    std::string number = std::to_string(id);
    while (!rest.empty()) {
        const std::string_view line = take_line(rest);
        // name:password:id:...
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        const auto third = second == std::string_view::npos ? second : line.find(':', second + 1);
        if (third != std::string_view::npos &&
            line.substr(second + 1, third - second - 1) == number) {
            return std::string(line.substr(0, first));
        }
    }
    return number;
}

bool in_group(gid_t group) {
    // The effective group is tested apart because getgroups() need not include it.
    if (getegid() == group) {
        return true;
    }
    // Asked with size 0, getgroups() only counts. A failure's -1 becomes 0 here, as its cast to
    // size_t would ask for an enormous vector.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    // Cut the list to what was filled in: leftover zeros would pass for membership of group 0. A
    // failed call leaves it empty, which reads as not a member.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether group is the overflow id of a user namespace that does not map it: the id that the
// namespace shows (/proc/sys/kernel/overflowgid under root) for a group of the host that its
// gid_map leaves out, rootless containers' and unshare --user's. In the first namespace, whose
// map holds every id, and where either file can't be read, it is not.
bool unmapped_group(gid_t group, const std::string& root) {
    const file_contents overflow =
        read_small_file(path_under(root, "/proc/sys/kernel/overflowgid"), 64);
    const file_contents map = read_small_file(path_under(root, "/proc/self/gid_map"), 4096);
    if (overflow.state != file_contents::status::ok || map.state != file_contents::status::ok ||
        std::to_string(group) + "\n" != overflow.data) {
        return false;
    }
    // Lines of "inside outside count": the overflow id is unmapped where no range holds it.
    std::string_view rest = map.data;
    while (!rest.empty()) {
        std::string_view line = take_line(rest);
        std::array<std::uint64_t, 3> fields{};  // inside, outside, count
        std::size_t read = 0;
        for (std::uint64_t& field : fields) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) {
                break;
            }
            line.remove_prefix(start);
            const auto [end, failed] =
                std::from_chars(line.data(), line.data() + line.size(), field);
            if (failed != std::errc{}) {
                break;
            }
            line.remove_prefix(static_cast<std::size_t>(end - line.data()));
            ++read;
        }
        if (read == fields.size() && group >= fields[0] && group - fields[0] < fields[2]) {
            return false;
        }
    }
    return true;
}

// Where sysfs under root shows the family's gpiomem device, or empty where the kernel has none.
std::string gpiomem_in_kernel(const gpio_family& family, const std::string& root) {
    for (const std::string_view shown : family.gpiomem_in_sysfs) {
        struct stat folder {};
        if (!shown.empty() && stat(path_under(root, shown).c_str(), &folder) == 0) {
            return std::string(shown);
        }
    }
    return {};
}

// What to do for the family's gpiomem device instead of what failed: where the kernel has it
// (shown, as gpiomem_in_kernel found it), this process's /dev lacks it, else the kernel does.
std::string gpiomem_instead(const gpio_family& family, const std::string& shown) {
    const std::string device(family.gpiomem);
    if (shown.empty()) {
        return "use a kernel that provides " + device + " (Raspberry Pi OS)";
    }
    return "give this process the kernel's " + device + " (" + shown +
           " shows it), which its own /dev lacks, as a unit's PrivateDevices=yes, a container's "
           "or a chroot's /dev does: the shipped unit leaves PrivateDevices= off; docker run "
           "--device " +
           device + "; bind the host's /dev into a chroot";
}

// Whether the owner, group and mode of node let this process read and write it: root always,
// else the owner's, the group's or the others' bits, whichever class the process is in.
bool mode_allows(const struct stat& node, bool member) {
    const auto bits = static_cast<unsigned>(node.st_mode);
    if (geteuid() == 0) {
        return true;
    }
    if (node.st_uid == geteuid()) {
        return (bits & 0600U) == 0600U;
    }
    return member ? (bits & 060U) == 060U : (bits & 06U) == 06U;
}

// The advice that fits failure whichever device file it came from, or empty.
std::string common_advice(const error& failure, const std::string& path) {
    // This comes before any advice on groups or root, since neither helps on such a mount.
    if (failure.kind() == error_kind::permission_denied && on_nodev_mount(path)) {
        return path +
               " lies on a file system mounted nodev, where no device file may be opened, not "
               "even by root: remount it without nodev, or give a container the device (docker "
               "run --device " +
               path + ")";
    }
    if (failure.kind() == error_kind::mapping_refused && failure.errnum() == ENOMEM) {
        return "the process's address space is full: raise its limit (ulimit -v)";
    }
    if (failure.kind() == error_kind::not_a_device) {
        return "remove or replace " + path +
               ": only the kernel's device gives access to the GPIO block";
    }
    return {};
}

// A gpiomem device that refused to open, said as it is: its owner, group and mode, whether this
// process is in that group (its own group or a supplementary one), and the advice that fits:
//   owner, group and mode let it open (root, or a member       something else refuses: a device
//     of a group with rw, or the others' rw for a non-member)    cgroup, a security module
//   the device's group is not gpio                             a udev rule giving it to gpio
//   a member of gpio, the group's bits not rw (0600, 0640;     the rule should give mode 0660
//     the others' bits do not count for a member)
//   not a member of gpio                                       join gpio, or run as root
// Before these rows, one for a device whose group is not mapped into the process's user
// namespace (unmapped_group: it shows as the overflow id, nogroup), unless the others' bits
// would let the process open it all the same: the host's group is out of reach, whatever this
// namespace's own groups and root are, so keep the host's groups or leave the user namespace.
// Before all of them, common_advice (a nodev mount); where the kernel has the device and this
// process's /dev does not (a private /dev), gpiomem_instead, through the route's absent file.
error gpiomem_refusal(const error& failure, const std::string& path, const std::string& root) {
    const std::string join =
        "add the user to the gpio group (sudo adduser $USER gpio, then log in again), or run as "
        "root";
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) {
        return failure.restated(failure.what(), join);
    }
    const std::string group = name_of(root, "/etc/group", node.st_gid);
    const bool member = in_group(node.st_gid);
    std::array<char, 8> mode{};
    const auto bits = static_cast<unsigned>(node.st_mode & 07777);
    for (std::size_t i = 0; i < 4; ++i) {
        mode.at(i) = static_cast<char>('0' + ((bits >> (3 * (3 - i))) & 07));
    }
    if (unmapped_group(node.st_gid, root) && (bits & 06U) != 06U) {
        return failure.restated(
            std::string(failure.what()) + "; it belongs to " +
                name_of(root, "/etc/passwd", node.st_uid) + ":" + group + " with mode " +
                mode.data() +
                ", as this process's user namespace shows a group that it does not map: the "
                "device's group on the host is not mapped into it",
            "a user namespace (a rootless container, systemd-nspawn --private-users, unshare "
            "--user) keeps the host's group of " +
                path +
                " from this process, even from its root: keep the host's supplementary groups "
                "in the namespace (rootless podman run --group-add keep-groups), or run without "
                "a user namespace (docker or podman as root with --device " +
                path + ", systemd-nspawn without --private-users)");
    }
    const bool allowed = mode_allows(node, member);
    const std::string what =
        std::string(failure.what()) + "; it belongs to " +
        name_of(root, "/etc/passwd", node.st_uid) + ":" + group + " with mode " + mode.data() +
        ", and this process " +
        (geteuid() == 0 ? "runs as root"
                        : std::string(member ? "is" : "is not") + " in group " + group);
    std::string hint = join;
    if (allowed) {
        hint = "the owner, group and mode of " + path +
               " let this process open it, so something else refuses: a device cgroup (a unit's "
               "DevicePolicy= and DeviceAllow=, where the shipped unit allows "
               "/dev/flarepin-gpiomem, or a container's device rules) or a security module "
               "(AppArmor, SELinux); systemctl cat shows a unit's settings and its drop-ins";
    } else if (group != "gpio") {
        hint = path +
               " should belong to group gpio: install a udev rule that gives it to gpio with mode "
               "0660, as Raspberry Pi OS's does and the flarepin package's does, then run sudo "
               "udevadm control --reload-rules && sudo udevadm trigger, or reboot";
    } else if (member && (bits & 060) != 060) {
        hint = "group gpio may not read and write " + path +
               ": the udev rule that gives it to gpio should also give it mode 0660";
    }
    return failure.restated(what, hint);
}

// The advice for a failure of /dev/mem's that is not common_advice, or empty.
std::string devmem_advice(const error& failure, const gpio_family& family, std::uint64_t gpio_base,
                          const std::string& root) {
    if (failure.kind() == error_kind::permission_denied) {
        return "/dev/mem needs root: run as root, or " +
               gpiomem_instead(family, gpiomem_in_kernel(family, root));
    }
    if (failure.kind() != error_kind::mapping_refused) {
        return {};
    }
    // A 32-bit process reaches physical addresses above 4 GiB only through an LPAE or 64-bit
    // kernel, whatever the error says.
    if (gpio_base > 0xffff'ffff && sizeof(void*) == 4) {
        return "this block lies above 4 GiB: use a 64-bit or LPAE kernel, or " +
               std::string(family.gpiomem) + " (Raspberry Pi OS)";
    }
    if (failure.errnum() != EPERM) {
        return {};
    }
    // A kernel built with CONFIG_IO_STRICT_DEVMEM refuses a driver's registers with EPERM unless
    // booted with iomem=relaxed. When its command line has that already, the refusal came from
    // elsewhere.
    const file_contents cmdline = read_small_file(path_under(root, "/proc/cmdline"), 4096);
    if (cmdline.state == file_contents::status::ok &&
        (" " + cmdline.data).find(" iomem=relaxed") != std::string::npos) {
        return "the kernel runs with iomem=relaxed already, so the refusal comes from elsewhere: "
               "a seccomp filter or a security module";
    }
    return "boot the kernel with iomem=relaxed, or " +
           gpiomem_instead(family, gpiomem_in_kernel(family, root));
}

}  // namespace

error gpiomem_failure(const error& failure, const gpio_family& family, const std::string& root) {
    const std::string path = path_under(root, family.gpiomem);
    const std::string hint = common_advice(failure, path);
    if (hint.empty() && failure.kind() == error_kind::permission_denied) {
        return gpiomem_refusal(failure, path, root);
    }
    // The hint may be empty here, for instance for a mapping refused with something other than
    // ENOMEM.
    return failure.restated(failure.what(), hint);
}

error devmem_failure(const error& failure, const gpio_family& family, std::uint64_t gpio_base,
                     const std::string& root) {
    std::string hint = common_advice(failure, path_under(root, "/dev/mem"));
    if (hint.empty()) {
        hint = devmem_advice(failure, family, gpio_base, root);
    }
    return failure.restated(failure.what(), hint);
}

gpio_block map_gpio_block(const board& found, const std::string& root, const window_mapper& map) {
    const gpio_family& family = *found.soc->family;
    const device_window gpiomem = gpiomem_window(family, root);
    std::unique_ptr<register_block> block;
    try {
        block = map(gpiomem);
    } catch (const error& failure) {
        throw gpiomem_failure(failure, family, root);
    }
    if (block) {
        return {std::move(block), gpiomem.path};
    }
    const device_window devmem = devmem_window(family, found.gpio_base, root);
    try {
        block = map(devmem);
    } catch (const error& failure) {
        throw devmem_failure(failure, family, found.gpio_base, root);
    }
    if (block) {
        return {std::move(block), devmem.path};
    }
    const std::string neither = "neither " + gpiomem.path + " nor " + devmem.path + " exists";
    const std::string shown = gpiomem_in_kernel(family, root);
    if (!shown.empty()) {
        throw error(error_kind::no_device,
                    neither + " in this process's /dev, though the kernel has " +
                        std::string(family.gpiomem) + " (" + shown + ")",
                    gpiomem_instead(family, shown));
    }
    throw error(error_kind::no_device, neither,
                gpiomem_instead(family, shown) + ", or one with /dev/mem");
}

std::unique_ptr<output_line> open_board_line(const std::string& root, unsigned pin,
                                             const window_mapper& map) {
    const board found = detect_board(root);
    gpio_block block = map_gpio_block(found, root, map);
    const gpio_family& family = *found.soc->family;
    auto line = family.make_line(std::move(block.registers), family.pin_count, pin);
    line->describe("GPIO " + std::to_string(pin) + " of a " + std::string(found.soc->name) +
                   " through " + block.path);
    return line;
}

}  // namespace flarepin
