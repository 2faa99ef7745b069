#include "gpio/board.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "flarepin/error.hpp"
#include "flarepin/file.hpp"

namespace flarepin {
namespace {

// Device-tree properties and cpuinfo are small; anything larger is not what we look for.
constexpr std::size_t property_limit = 4096;
constexpr std::size_t cpuinfo_limit = std::size_t{64} * 1024;
constexpr std::uint32_t new_style_revision = std::uint32_t{1} << 23;
constexpr std::uint32_t old_style_warranty = std::uint32_t{1} << 24;

// Quotes what was read for a diagnostic: printable ASCII as it is, the rest escaped, cut short.
std::string printable(std::string_view text) {
    constexpr std::size_t shown = 80;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 0xf];
        }
    }
    out += text.size() > shown ? "\"..." : "\"";
    return out;
}

std::uint32_t big_endian_cell(std::string_view bytes, std::size_t index) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[(4 * index) + i]);
    }
    return value;
}

// Everything detection read, for the diagnostic when it comes to nothing.
struct what_was_read {
    std::vector<std::string> notes;
    void add(const std::string& what, const file_contents& file) {
        using enum file_contents::status;
        switch (file.state) {
            case ok:
                notes.push_back(what + " " + printable(file.data));
                break;
            case missing:
                notes.push_back(what + " missing");
                break;
            case too_large:
                notes.push_back(what + " larger than expected");
                break;
            case unreadable:  // read_property has thrown
                break;
        }
    }
    std::string text() const {
        std::string out;
        for (const auto& note : notes) {
            out += (out.empty() ? "" : "; ") + note;
        }
        return out;
    }
};

[[noreturn]] void unknown(const std::string& what, const what_was_read& read,
                          std::source_location where = std::source_location::current()) {
    throw error(error_kind::unknown_board, what + " (read: " + read.text() + ")",
                "this program drives the GPIO of a Raspberry Pi with a BCM2835, BCM2836, BCM2837, "
                "BCM2711 or BCM2712 (RP1); run it on one of those boards",
                where);
}

// A SoC that is known, in a device tree that does not describe it as it is: the board may well
// be one of ours, with a wrong or edited tree.
[[noreturn]] void misdescribed(const soc& found, const std::string& what, const what_was_read& read,
                               std::source_location where = std::source_location::current()) {
    throw error(error_kind::unknown_board,
                std::string(found.name) + " " + what + " (read: " + read.text() + ")",
                "the device tree names a " + std::string(found.name) +
                    " but does not describe its GPIO block as that SoC has it: the tree is wrong "
                    "or edited; boot with the board's own, as its firmware or kernel package "
                    "installs it",
                where);
}

// What to do where a file that tells the board cannot be read.
std::string unreadable_hint(const std::string& path, int errnum) {
    if (errnum == EACCES || errnum == EPERM) {
        return "the board is told by its device tree (/proc/device-tree, /sys/firmware/devicetree) "
               "and /proc/cpuinfo, which every process may read: something denies " +
               path +
               " to this one, such as a unit's InaccessiblePaths= or a security module (AppArmor, "
               "SELinux); let it read them";
    }
    if (errnum == EMFILE || errnum == ENFILE) {
        return "too many files are open: raise the limit (ulimit -n), or end some processes";
    }
    if (errnum == ENOMEM) {
        return "memory ran out: end some processes";
    }
    return {};
}

// The file at path, which may be missing or too large; any other failure to read it is an error of
// its own, not a sign of an unknown board.
file_contents read_property(const std::string& path, std::size_t limit, file_end end,
                            std::source_location where = std::source_location::current()) {
    file_contents file = read_small_file(path, limit, end);
    if (file.state == file_contents::status::unreadable) {
        throw error(error_kind::os_error, "cannot read " + path + ": " + os_error_text(file.errnum),
                    unreadable_hint(path, file.errnum), where);
    }
    return file;
}

// The target of the symbolic link at path when that target does not exist; empty when path is
// not a link or its target exists.
std::string dangling_target(const std::string& path) {
    struct stat link {};
    struct stat target {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
        stat(path.c_str(), &target) == 0 || errno != ENOENT) {
        return {};
    }
    std::array<char, 256> buffer{};
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "?";
}

struct folder_closer {
    void operator()(DIR* folder) const noexcept { closedir(folder); }
};

// The names in the folder at path but "." and "..", or nothing where it can't be read.
std::optional<std::vector<std::string>> folder_names(const std::string& path) {
    const std::unique_ptr<DIR, folder_closer> folder(opendir(path.c_str()));
    if (!folder) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // The stream is this call's own, which no other thread reads: readdir is safe so.
    while (const dirent* entry = readdir(folder.get())) {  // NOLINT(concurrency-mt-unsafe)
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// Whether /sys under root is there, with more than firmware/ in it, and its firmware/ is an empty
// folder: masked, as containers mask it.
bool masked_firmware(const std::string& root) {
    const auto sys = folder_names(path_under(root, "/sys"));
    const auto firmware = folder_names(path_under(root, "/sys/firmware"));
    return sys && firmware && firmware->empty() &&
           std::any_of(sys->begin(), sys->end(),
                       [](const auto& name) { return name != "firmware"; });
}

const soc* soc_by_compatible(std::string_view list) {
    // NUL-terminated strings, board first, SoC after: match the SoC.
    while (!list.empty()) {
        const auto end = list.find('\0');
        if (end == std::string_view::npos) {
            return nullptr;  // not terminated: not a compatible property
        }
        const std::string_view name = list.substr(0, end);
        const auto* const match =
            std::find_if(known_socs.begin(), known_socs.end(), [&](const soc& s) {
                return !name.empty() && std::find(s.compatible.begin(), s.compatible.end(), name) !=
                                            s.compatible.end();
            });
        if (match != known_socs.end()) {
            return match;
        }
        list.remove_prefix(end + 1);
    }
    return nullptr;
}

std::optional<std::uint32_t> revision_from_cpuinfo(std::string_view text) {
    while (!text.empty()) {
        std::string_view line = take_line(text);
        if (!line.starts_with("Revision")) {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(colon + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        std::uint32_t value = 0;
        const auto [end, failed] =
            std::from_chars(line.data(), line.data() + line.size(), value, 16);
        if (line.empty() || line.size() > 8 || failed != std::errc{} ||
            end != line.data() + line.size()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

const soc* soc_by_revision(std::uint32_t revision) {
    unsigned processor = (revision >> 12) & 0xf;
    if ((revision & new_style_revision) == 0) {
        // Old-style codes 0002 to 0015 are the first boards, all BCM2835; bit 24 says that the
        // warranty is void. Others (0000 from a mainline kernel) name no board.
        const std::uint32_t code = revision & ~old_style_warranty;
        if (code < 0x2 || code > 0x15) {
            return nullptr;
        }
        processor = 0;
    }
    const auto* const match = std::find_if(known_socs.begin(), known_socs.end(), [&](const soc& s) {
        return s.revision_processor == processor;
    });
    return match == known_socs.end() ? nullptr : match;
}

// The GPIO block's physical address through the (child, parent, size) entries of soc/ranges,
// whose parent addresses have parent_cells cells.
std::optional<std::uint64_t> gpio_base_from_ranges(std::string_view ranges,
                                                   std::size_t parent_cells) {
    const std::size_t cells = 2 + parent_cells;
    if (ranges.empty() || ranges.size() % (4 * cells) != 0) {
        return std::nullopt;
    }
    for (std::size_t entry = 0; entry < ranges.size() / (4 * cells); ++entry) {
        const std::size_t first = entry * cells;
        const std::uint32_t child = big_endian_cell(ranges, first);
        std::uint64_t parent = 0;
        for (std::size_t i = 0; i < parent_cells; ++i) {
            parent = (parent << 32) | big_endian_cell(ranges, first + 1 + i);
        }
        const std::uint32_t size = big_endian_cell(ranges, first + cells - 1);
        if (child <= gpio_bus_address && gpio_bus_address - child < size) {
            return parent + (gpio_bus_address - child);
        }
    }
    return std::nullopt;
}

// The SoC, from the device tree's compatible strings (compatible, read from tree, the device
// tree's folder), else its revision property, else the revision code in /proc/cpuinfo under root.
// What was read goes into read; a board found by none of them throws error unknown_board.
const soc& find_soc(const std::string& root, const std::string& tree,
                    const file_contents& compatible, what_was_read& read) {
    read.add("device-tree compatible", compatible);
    const soc* found = compatible.state == file_contents::status::ok
                           ? soc_by_compatible(compatible.data)
                           : nullptr;
    if (found == nullptr) {
        const file_contents property =
            read_property(tree + "system/linux,revision", property_limit, file_end::short_read);
        if (property.state == file_contents::status::ok && property.data.size() == 4) {
            const std::uint32_t revision = big_endian_cell(property.data, 0);
            read.notes.emplace_back("device-tree revision " + hex_text(revision));
            found = soc_by_revision(revision);
        } else {
            read.add("device-tree revision", property);
            const file_contents cpuinfo = read_property(path_under(root, "/proc/cpuinfo"),
                                                        cpuinfo_limit, file_end::empty_read);
            const auto revision = cpuinfo.state == file_contents::status::ok
                                      ? revision_from_cpuinfo(cpuinfo.data)
                                      : std::nullopt;
            if (revision) {
                read.notes.emplace_back("cpuinfo revision " + hex_text(*revision));
                found = soc_by_revision(*revision);
            } else if (cpuinfo.state == file_contents::status::ok) {
                read.notes.emplace_back("cpuinfo without a revision code");
            } else {
                read.add("cpuinfo", cpuinfo);
            }
        }
    }
    if (found != nullptr) {
        return *found;
    }
    // The kernel's /proc/device-tree is a link into /sys, which a chroot or container may lack,
    // or have with /sys/firmware masked: docker and podman mount an empty file system over it
    // by default, and the kernel's own /sys/firmware is never empty on a board.
    const std::string proc_tree = path_under(root, "/proc/device-tree");
    if (const std::string dangling = dangling_target(proc_tree); !dangling.empty()) {
        if (masked_firmware(root)) {
            throw error(error_kind::unknown_board,
                        "cannot read the device tree: " + proc_tree + " is a link to " + dangling +
                            ", which leads nowhere: /sys is there, but /sys/firmware is empty, "
                            "masked as a container's masked paths leave it (read: " +
                            read.text() + ")",
                        "unmask /sys/firmware (docker run --security-opt systempaths=unconfined, "
                        "podman run --security-opt unmask=/sys/firmware), or bind the host's "
                        "/sys/firmware/devicetree into the container or chroot; a Raspberry Pi "
                        "OS kernel's /proc/cpuinfo gives the board's revision code, which needs "
                        "neither");
        }
        throw error(error_kind::unknown_board,
                    "cannot read the device tree: " + proc_tree + " is a link to " + dangling +
                        ", which leads nowhere: /sys is not mounted (read: " + read.text() + ")",
                    "mount sysfs (mount -t sysfs sysfs /sys); in a chroot or container, bind the "
                    "host's /sys into it");
    }
    unknown("not a Raspberry Pi whose GPIO this program knows", read);
}

// The GPIO block's physical address on the SoC found: where soc/ranges in tree puts it, or the
// SoC's own where the tree does not say. A tree that misplaces it throws error unknown_board.
std::uint64_t find_gpio_base(const soc& found, const std::string& tree, what_was_read& read) {
    if (!found.gpio_in_ranges) {
        return found.gpio_base;
    }
    const file_contents ranges =
        read_property(tree + "soc/ranges", property_limit, file_end::short_read);
    if (ranges.state == file_contents::status::missing) {
        return found.gpio_base;
    }
    // The root's #address-cells gives the size of a parent address; the SoC's usual one stands
    // in when the tree does not say.
    const file_contents address_cells =
        read_property(tree + "#address-cells", property_limit, file_end::short_read);
    std::size_t parent_cells = found.parent_address_cells;
    if (address_cells.state != file_contents::status::missing) {
        read.add("#address-cells", address_cells);
        const bool one_cell =
            address_cells.state == file_contents::status::ok && address_cells.data.size() == 4;
        const std::uint32_t value = one_cell ? big_endian_cell(address_cells.data, 0) : 0;
        if (value != 1 && value != 2) {
            misdescribed(found, "device tree has no usable #address-cells", read);
        }
        parent_cells = value;
    }
    read.add("soc/ranges", ranges);
    const auto gpio_base = ranges.state == file_contents::status::ok
                               ? gpio_base_from_ranges(ranges.data, parent_cells)
                               : std::nullopt;
    if (!gpio_base) {
        misdescribed(found, "device tree has no usable soc/ranges", read);
    }
    if (*gpio_base != found.gpio_base && *gpio_base != found.gpio_base_high) {
        misdescribed(found, "GPIO block at " + hex_text(*gpio_base) + ", where this SoC has none",
                     read);
    }
    return *gpio_base;
}

}  // namespace

board detect_board(const std::string& root) {
    // The kernel's link first, then the folder it leads to, for a root whose /proc has no link;
    // the link is looked at only where the property is missing.
    std::string tree = path_under(root, "/proc/device-tree/");
    file_contents compatible =
        read_property(tree + "compatible", property_limit, file_end::short_read);
    struct stat folder {};
    if (compatible.state == file_contents::status::missing &&
        (stat(tree.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))) {
        tree = path_under(root, "/sys/firmware/devicetree/base/");
        compatible = read_property(tree + "compatible", property_limit, file_end::short_read);
    }
    what_was_read read;
    const soc& found = find_soc(root, tree, compatible, read);
    return board{&found, find_gpio_base(found, tree, read)};
}

}  // namespace flarepin
