#include "base/thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "flarepin/file.hpp"

namespace flarepin {
namespace {

void* run(void* task) noexcept {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(task));
    (*body)();
    return nullptr;
}

// A number that a cgroup file holds, with its newline; nothing for "max" or what can't be read.
std::optional<std::uint64_t> cgroup_number(const std::string& path) {
    const file_contents file = read_small_file(path, 64);
    std::string_view text = file.data;
    if (file.state != file_contents::status::ok || !text.ends_with('\n')) {
        return std::nullopt;
    }
    text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The folder under root of the pids cgroup, this process's or one above it, whose pids.current
// has reached its pids.max, with that limit; nothing where none has.
std::optional<std::pair<std::string, std::uint64_t>> pids_cgroup_at_its_limit(
    const std::string& root) {
    const file_contents cgroups =
        read_small_file(path_under(root, "/proc/self/cgroup"), std::size_t{64} * 1024);
    std::string_view rest;
    if (cgroups.state == file_contents::status::ok) {
        rest = cgroups.data;
    }
    while (!rest.empty()) {
        // hierarchy:controllers:path, where v2's hierarchy is 0 with no controllers, and v1's
        // pids controller has a hierarchy of its own, mounted by its controllers' names.
        const std::string_view line = take_line(rest);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view folder = line.substr(second + 1);
        std::string mount = "/sys/fs/cgroup";
        if (line.substr(0, first) != "0" || !controllers.empty()) {
            const std::string listed = "," + std::string(controllers) + ",";
            if (listed.find(",pids,") == std::string::npos) {
                continue;
            }
            mount += "/" + std::string(controllers);
        }
        // The root cgroup has no limit; each one below it may have its own.
        while (folder.size() > 1) {
            const std::string path = path_under(root, mount + std::string(folder));
            const auto limit = cgroup_number(path + "/pids.max");
            const auto current = cgroup_number(path + "/pids.current");
            if (limit && current && *current >= *limit) {
                return std::pair{path, *limit};
            }
            folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::string thread_start_hint(int errnum, const std::string& root) {
    if (errnum != EAGAIN) {
        return {};
    }
    if (const auto cgroup = pids_cgroup_at_its_limit(root)) {
        return "the pids cgroup " + cgroup->first + " has reached its limit of " +
               std::to_string(cgroup->second) +
               " processes and threads (its pids.max): raise it (docker or podman run "
               "--pids-limit, a unit's TasksMax=), or end some of its processes";
    }
    return "a limit is reached: the user's processes and threads (ulimit -u), the system's "
           "(kernel.threads-max), or the address space, too small for the thread's stack "
           "(ulimit -v): raise it, or end some processes";
}

std::size_t small_thread::stack_size() noexcept {
    // Read at run time: the minimum is the running C library's, not the headers'.
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    return std::max(wanted_stack_size, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
}

small_thread::small_thread(std::function<void()> body) {
    auto task = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed == 0) {
        failed = pthread_attr_setstacksize(&attributes, stack_size());
        if (failed == 0) {
            failed = pthread_create(&id_, &attributes, run, task.get());
        }
        pthread_attr_destroy(&attributes);
    }
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "pthread_create");
    }
    static_cast<void>(task.release());  // the thread owns it now
    joinable_ = true;
}

small_thread::small_thread(small_thread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

small_thread& small_thread::operator=(small_thread&& other) noexcept {
    if (this != &other) {
        join();
        id_ = other.id_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void small_thread::join() noexcept {
    if (joinable_) {
        pthread_join(id_, nullptr);
        joinable_ = false;
    }
}

}  // namespace flarepin
