/*
 * Owns file descriptors and does whole reads and writes through them, starting again after a
 * signal. Opening passes each descriptor through above_standard(), so that none it hands out is 0,
 * 1 or 2. Failures are reported without exceptions of their own: through errno beside an empty
 * unique_fd, as a returned error number, or as a state in file_contents.
 */
#include "flarepin/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace flarepin {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int unique_fd::release() noexcept {
    return std::exchange(fd_, -1);
}

void unique_fd::reset() noexcept {
    if (fd_ >= 0) {
        // Linux frees the descriptor even when close reports EINTR: never retry.
        ::close(std::exchange(fd_, -1));
    }
}

std::string path_under(std::string_view root, std::string_view absolute) {
    // Root "/" becomes empty, so "/proc" stays "/proc". No separator is added: absolute must bring
    // its own leading slash.
    while (root.ends_with('/')) {
        root.remove_suffix(1);
    }
    return std::string(root) + std::string(absolute);
}

std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // "a\nb" gives "a" and leaves "b"; a last line without a newline empties text. Empty text also
    // gives an empty line, so callers loop on text, not on the result.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

unique_fd open_fd(const std::string& path, int flags) noexcept {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return above_standard(fd);
}

unique_fd above_standard(int fd) noexcept {
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // The number of a closed standard descriptor: what the program writes to standard
        // output or error would land in this file. Move it above 2.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int failure = errno;
        ::close(fd);
        // A close may overwrite errno, which callers read when the move failed and the result is
        // empty.
        errno = failure;
        fd = moved;
    }
    return unique_fd(fd);
}

[[gnu::hot]] int write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

file_contents read_small_file(const std::string& path, std::size_t limit, file_end end) {
    file_contents result;
    const unique_fd fd = open_fd(path, O_RDONLY | O_NOCTTY);
    if (!fd) {
        // The errno here is still open_fd()'s. ENOTDIR means that a parent in the path is no
        // folder, so the file can't exist either.
        if (errno == ENOENT || errno == ENOTDIR) {
            result.state = file_contents::status::missing;
        } else {
            result.state = file_contents::status::unreadable;
            result.errnum = errno;
        }
        return result;
    }
    // Grown as the file comes rather than sized to the limit up front, so that a short file costs
    // only its own bytes of memory.
    std::string data;
    std::array<char, 1024> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.state = file_contents::status::unreadable;
            result.errnum = errno;
            return result;
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        // Data never exceeds limit, so the subtraction can't wrap. With a limit of 64 and 60 bytes
        // held, 4 more fit and 5 are refused.
        if (size > limit - data.size()) {
            result.state = file_contents::status::too_large;
            return result;
        }
        data.append(chunk.data(), size);
        // Saves the read that would return 0; a chunk filled exactly still needs another.
        if (end == file_end::short_read && size < chunk.size()) {
            break;
        }
    }
    result.state = file_contents::status::ok;
    result.data = std::move(data);
    return result;
}

}  // namespace flarepin
