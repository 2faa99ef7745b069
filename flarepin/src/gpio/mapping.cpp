#include "flarepin/gpio/mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cerrno>

#include "flarepin/file.hpp"

namespace flarepin {
namespace {

// What a file is, as a diagnostic names it.
std::string_view type_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a directory";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a pipe";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "a file of unknown type";
    }
}

}  // namespace

bool on_nodev_mount(const std::string& path) {
    // The kernel's own flags of the mount: statvfs() would find them by reading /proc/mounts,
    // with all the C library's code for that linked in.
    struct statfs mount {};
    return statfs(path.c_str(), &mount) == 0 && (mount.f_flags & ST_NODEV) != 0;
}

error open_failure(const device_window& window, int errnum, std::source_location where) {
    const std::string what = "cannot open " + window.path + ": " + os_error_text(errnum);
    if (errnum == EACCES || errnum == EPERM) {
        if (on_nodev_mount(window.path)) {
            return {error_kind::permission_denied, what,
                    window.path +
                        " lies on a file system mounted nodev, where no device file may be "
                        "opened, not even by root: remount it without nodev, or give a "
                        "container the device (docker run --device " +
                        window.path + ")",
                    where};
        }
        return {error_kind::permission_denied, what, window.open_hint, where};
    }
    if (errnum == ENOENT || errnum == ENXIO || errnum == ENODEV) {
        return {error_kind::no_device, what,
                "this kernel gives no access to the GPIO block through " + window.path, where};
    }
    return {error_kind::os_error, what, {}, where};
}

error map_failure(const device_window& window, int errnum, std::source_location where) {
    std::string hint;
    if (errnum == ENOMEM) {
        hint = "the process's address space is full: raise its limit (ulimit -v)";
    } else if (window.map_hint_errno == 0 || window.map_hint_errno == errnum) {
        hint = window.map_hint;
    }
    return {error_kind::mapping_refused,
            "the kernel refused to map " + std::to_string(window.size) + " bytes at " +
                hex_text(window.offset) + " of " + window.path + ": " + os_error_text(errnum),
            hint, where};
}

mapped_register_block::mapped_register_block(const device_window& window, file_type expected)
    : size_(window.size) {
    if (window.offset > static_cast<std::uint64_t>(INT64_MAX)) {
        throw error(error_kind::invalid_argument,
                    "offset " + hex_text(window.offset) + " is out of range");
    }
    const unique_fd fd = open_fd(window.path, O_RDWR | O_SYNC);
    if (!fd) {
        throw open_failure(window, errno);
    }
    // What was opened, not what the path named a moment before.
    struct stat file {};
    if (fstat(fd.get(), &file) != 0) {
        throw error(error_kind::os_error,
                    "cannot examine " + window.path + ": " + os_error_text(errno));
    }
    const mode_t wanted = expected == file_type::character_device ? S_IFCHR : S_IFREG;
    if ((file.st_mode & S_IFMT) != wanted) {
        throw error(error_kind::not_a_device,
                    window.path + " is " + std::string(type_name(file.st_mode)) + ", not " +
                        std::string(type_name(wanted)),
                    "remove or replace " + window.path +
                        ": only the kernel's device gives access to the GPIO block");
    }
    void* mapped = mmap(nullptr, window.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                        static_cast<off_t>(window.offset));
    if (mapped == MAP_FAILED) {
        throw map_failure(window, errno);
    }
    registers_ = static_cast<volatile std::uint32_t*>(mapped);
    // The descriptor closes here; the mapping stays valid.
}

mapped_register_block::~mapped_register_block() {
    // const_cast only drops volatile, which munmap does not care for.
    munmap(const_cast<std::uint32_t*>(registers_), size_);
}

std::uint32_t mapped_register_block::read(std::size_t offset) {
    return registers_[offset / 4];
}

[[gnu::hot]] void mapped_register_block::write(std::size_t offset, std::uint32_t value) {
    registers_[offset / 4] = value;
}

}  // namespace flarepin
