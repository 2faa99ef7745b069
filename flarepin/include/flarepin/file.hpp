#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flarepin {

// Owns one file descriptor; move-only. A moved-from or default object holds none (-1).
class unique_fd {
  public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

  private:
    int fd_ = -1;
};

// An absolute path as seen from root: path_under("/", "/dev/mem") is "/dev/mem",
// path_under("/tmp/tree/", "/dev/mem") is "/tmp/tree/dev/mem".
std::string path_under(std::string_view root, std::string_view absolute);

// Takes the first line off text and returns it without its newline; the last line may lack one.
std::string_view take_line(std::string_view& text);

// Opens path with O_CLOEXEC added to flags; the descriptor is empty on failure, with errno set.
// It is never 0, 1 or 2, even where one of those is closed: what the program writes to its
// standard output or error never reaches a file it opened.
unique_fd open_fd(const std::string& path, int flags) noexcept;
// Takes a new descriptor, moved above 0, 1 and 2 where it is one of them (open_fd says why); empty
// for -1, or where it cannot be moved, with errno set.
unique_fd above_standard(int fd) noexcept;

// Writes all of data, going on after partial writes and interrupted calls. Gives 0, or the
// errno value of the write that failed.
int write_all(int fd, std::string_view data) noexcept;

// A small file read whole, such as a device-tree property or /proc/cpuinfo.
struct file_contents {
    enum class status { ok, missing, too_large, unreadable };
    status state = status::missing;
    std::string data;  // when ok
    int errnum = 0;    // when unreadable
};

// How read_small_file knows that it has read the whole file. empty_read: only when a read
// returns 0 bytes, which works for every file. short_read: already when a read returns fewer
// bytes than asked for, which saves one read, but holds only for regular files and sysfs
// attributes (device-tree properties); /proc/cpuinfo returns a line at a time, so it needs
// empty_read.
enum class file_end { empty_read, short_read };

// Reads at most limit bytes; a longer file is too_large rather than cut short. A missing file or
// directory on the way is missing.
file_contents read_small_file(const std::string& path, std::size_t limit,
                              file_end end = file_end::empty_read);

}  // namespace flarepin
