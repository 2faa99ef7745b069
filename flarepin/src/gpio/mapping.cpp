/*
 * Turns a path, an offset and a size into device registers in this process's memory. map_window()
 * opens the file, checks the type of what it opened, maps it and hands the mapping to a
 * mapped_register_block, which turns byte offsets into word accesses and unmaps on destruction. An
 * absent file comes back as nullptr, so that a caller can try another one; other failures are
 * thrown.
 */
#include "gpio/mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cerrno>

#include "flarepin/error.hpp"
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
    // A failed statfs() gives false too, so false does not prove that the path exists.
    return statfs(path.c_str(), &mount) == 0 && (mount.f_flags & ST_NODEV) != 0;
}

bool means_absent(int errnum) {
    return errnum == ENOENT || errnum == ENXIO || errnum == ENODEV;
}

error open_failure(const std::string& path, int errnum, std::source_location where) {
    return {
        errnum == EACCES || errnum == EPERM ? error_kind::permission_denied : error_kind::os_error,
        os_cause{errnum}, "cannot open " + path + ": " + os_error_text(errnum), where};
}

std::unique_ptr<register_block> map_window(const device_window& window, file_type expected) {
    // mmap() takes a signed offset: with a 64-bit off_t, 0x8000000000000000 would turn negative in
    // the cast below.
    if (window.offset > static_cast<std::uint64_t>(INT64_MAX)) {
        throw error(error_kind::invalid_argument,
                    "offset " + hex_text(window.offset) + " is out of range");
    }
    // A shared writable mapping needs a descriptor open for reading and writing; on /dev/mem,
    // O_SYNC also asks for uncached access.
    const unique_fd fd = open_fd(window.path, O_RDWR | O_SYNC);
    if (!fd) {
        // Saved at once, since later calls, such as those that build the message, may overwrite
        // errno.
        const int errnum = errno;
        if (means_absent(errnum)) {
            return nullptr;
        }
        throw open_failure(window.path, errnum);
    }
    // What was opened, not what the path named a moment before.
    struct stat file {};
    if (fstat(fd.get(), &file) != 0) {
        const int errnum = errno;
        throw error(error_kind::os_error, os_cause{errnum},
                    "cannot examine " + window.path + ": " + os_error_text(errnum));
    }
    const mode_t wanted = expected == file_type::character_device ? S_IFCHR : S_IFREG;
    if ((file.st_mode & S_IFMT) != wanted) {
        throw error(error_kind::not_a_device, window.path + " is " +
                                                  std::string(type_name(file.st_mode)) + ", not " +
                                                  std::string(type_name(wanted)));
    }
    // An offset that is not a multiple of the page size, or a size of 0, fails with EINVAL and
    // ends as mapping_refused.
    void* mapped = mmap(nullptr, window.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                        static_cast<off_t>(window.offset));
    if (mapped == MAP_FAILED) {
        const int errnum = errno;
        throw error(error_kind::mapping_refused, os_cause{errnum},
                    "the kernel refused to map " + std::to_string(window.size) + " bytes at " +
                        hex_text(window.offset) + " of " + window.path + ": " +
                        os_error_text(errnum));
    }
    // The descriptor closes here; the mapping stays valid.
    return std::make_unique<mapped_register_block>(static_cast<volatile std::uint32_t*>(mapped),
                                                   window.size);
}

mapped_register_block::~mapped_register_block() {
    // const_cast only drops volatile, which munmap does not care for.
    munmap(const_cast<std::uint32_t*>(registers_), size_);
}

std::uint32_t mapped_register_block::read(std::size_t offset) {
    // The pointer counts 32-bit words: byte offset 0x14 is index 5. Callers pass multiples of 4
    // below size_, as the division drops any remainder.
    return registers_[offset / 4];
}

[[gnu::hot]] void mapped_register_block::write(std::size_t offset, std::uint32_t value) {
    registers_[offset / 4] = value;
}

}  // namespace flarepin
