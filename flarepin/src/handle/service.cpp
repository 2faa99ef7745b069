#include "flarepin/service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "flarepin/error.hpp"
#include "flarepin/wait.hpp"

namespace flarepin {

namespace {

// The permanent errors of a socket or a send, which trying again cannot change: a seccomp
// filter's (EPERM, ENOSYS), a unit's RestrictAddressFamilies= (EAFNOSUPPORT), a socket that this
// user may not write (EACCES).
bool refused_for_good(int errnum) {
    return errnum == EPERM || errnum == EACCES || errnum == ENOSYS || errnum == EAFNOSUPPORT;
}

error refusal(const char* call, int errnum, const std::string& name,
              std::source_location where = std::source_location::current()) {
    std::string hint =
        "NOTIFY_SOCKET is set, and a service manager waits for READY=1 before it calls the "
        "start done: allow AF_UNIX in the unit's RestrictAddressFamilies=, and socket, connect "
        "and sendto in its SystemCallFilter= (the shipped unit allows them)";
    if (errnum == EACCES) {
        hint = "this process may not write to " + name +
               ": a unit's InaccessiblePaths= or the socket file's mode refuses it; the shipped "
               "unit leaves systemd's socket writable";
    }
    return {error_kind::os_error,
            std::string("cannot tell the service manager how it is: ") + call +
                "() failed: " + os_error_text(errnum),
            hint, where};
}

// One datagram on a connected socket, never waiting for the receiver. Gives 0 or the error.
int send_datagram(int socket, std::string_view state, const std::string& name) {
    ssize_t sent = -1;
    do {
        sent =
            ::sendto(socket, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
        return 0;
    }
    const int failed = errno;
    if (refused_for_good(failed)) {
        throw refusal("sendto", failed, name);
    }
    return failed;
}

// A decimal number of the environment's, or nothing for one that is unset, empty, not all
// digits or too large.
std::optional<std::uint64_t> decimal(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
            return std::nullopt;
        }
        value = (value * 10) + static_cast<std::uint64_t>(*c - '0');
    }
    return value;
}

// Half of WATCHDOG_USEC, as sd_watchdog_enabled(3) asks, where the watchdog is this process's.
std::chrono::microseconds keep_alive_from(const char* usec, const char* pid) {
    const auto interval = decimal(usec);
    if (!interval || *interval == 0) {
        return {};
    }
    if (pid != nullptr) {
        const auto watched = decimal(pid);
        if (!watched || *watched != static_cast<std::uint64_t>(getpid())) {
            return {};
        }
    }
    // Far beyond any watchdog, and safe in any sum of durations.
    constexpr std::uint64_t longest = std::uint64_t{1} << 50;
    return std::chrono::microseconds(static_cast<std::int64_t>(std::min(*interval, longest) / 2));
}

std::string seconds_text(std::chrono::milliseconds duration) {
    const auto whole = duration.count() / 1000;
    const auto tenths = (duration.count() % 1000) / 100;
    return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

// The activity's watch and the main thread meet here. Until ready is set, the watch counts each
// switch in switches and wakes the main thread; then the main thread leaves socket and every
// alone, and the watch sends a keep-alive at every nth switch, telling the main thread through
// lost when the socket is lost or back.
struct service_manager::relay {
    std::atomic<std::uint32_t> switches{0};  // a futex word
    std::atomic<bool> ready{false};
    // Set before ready, read by the watch after it.
    int socket = -1;
    std::string name;
    std::uint32_t every = 0;
    // The watch's own.
    std::uint32_t since = 0;
    // 1 while the keep-alives fail for another reason than a full queue; a futex word.
    std::atomic<std::uint32_t> lost{0};
    std::atomic<int> lost_errnum{0};

    void keep_alive() {
        if (every == 0 || ++since < every) {
            return;
        }
        since = 0;
        const int failed = send_datagram(socket, "WATCHDOG=1", name);
        if (failed == EAGAIN) {
            return;  // the manager is busy: the next one will do
        }
        const std::uint32_t now_lost = failed == 0 ? 0 : 1;
        if (lost.load() != now_lost) {
            lost_errnum.store(failed);
            lost.store(now_lost);
            wake_all(lost);
        }
    }
};

// Nothing in the programs changes the environment, so getenv is safe with threads running.
// NOLINTBEGIN(concurrency-mt-unsafe)
service_manager::service_manager()
    : service_manager(settings{.notify_socket = std::getenv("NOTIFY_SOCKET"),
                               .watchdog_usec = std::getenv("WATCHDOG_USEC"),
                               .watchdog_pid = std::getenv("WATCHDOG_PID")}) {}
// NOLINTEND(concurrency-mt-unsafe)

service_manager::service_manager(const settings& given)
    : unreachable_for_(given.unreachable_for), relay_(std::make_shared<relay>()) {
    const std::string_view name = given.notify_socket == nullptr ? "" : given.notify_socket;
    wanted_ = !name.empty();
    if (!wanted_) {
        return;
    }
    name_ = name;
    relay_->name = name_;
    keep_alive_ = keep_alive_from(given.watchdog_usec, given.watchdog_pid);
    // A path, or an abstract name with '@' for its leading NUL. Anything else (too long for
    // sun_path, or a vsock: address of a virtual machine's manager) is no socket that can be
    // reached from here, and is told as such.
    if ((!name.starts_with('/') && !name.starts_with('@')) || name.size() < 2 ||
        name.size() >= sizeof(address_.sun_path)) {
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name.data(), name.size());
    if (name.starts_with('@')) {
        address_.sun_path[0] = '\0';
        address_size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    } else {
        address_size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    }
    // Where it fails for a passing reason, send() tries again.
    static_cast<void>(open_socket());
}

service_manager::~service_manager() = default;

int service_manager::open_socket() {
    socket_ = above_standard(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket_) {
        return 0;
    }
    const int failed = errno;
    failed_call_ = "socket";
    if (refused_for_good(failed)) {
        throw refusal("socket", failed, name_);
    }
    return failed;
}

int service_manager::connect_socket() {
    int failed = 0;
    while ((failed = ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address_),
                               address_size_) == 0
                         ? 0
                         : errno) == EINTR) {
    }
    if (refused_for_good(failed)) {
        throw refusal("connect", failed, name_);
    }
    connected_ = failed == 0;
    failed_call_ = "connect";
    return failed;
}

int service_manager::send(std::string_view state) {
    if (address_size_ == 0) {
        return EINVAL;  // no socket's name
    }
    if (!socket_) {
        if (const int failed = open_socket(); failed != 0) {
            return failed;
        }
    }
    // Connected once, so that a send looks no path up: the activity's thread sends on it, and
    // a path on a hung file system would hang the LED with it.
    if (!connected_) {
        if (const int failed = connect_socket(); failed != 0) {
            return failed;
        }
    }
    const int failed = send_datagram(socket_.get(), state, name_);
    failed_call_ = "sendto";
    if (failed != 0 && failed != EAGAIN) {
        connected_ = false;  // the manager's socket is gone: look it up again
    }
    return failed;
}

std::function<void(level)> service_manager::blink_watch(const std::string& what,
                                                        std::chrono::milliseconds longest_wait) {
    if (!wanted_) {
        return {};
    }
    ready_ = "READY=1\nSTATUS=blinking " + what;
    if (keep_alive_ > std::chrono::microseconds::zero()) {
        ready_ += "\nWATCHDOG=1";
        // The switches whose waits fit in one interval: that many take at most half the
        // watchdog's time, which leaves the rest for the switches themselves and a busy board.
        const auto longest = std::max(longest_wait, std::chrono::milliseconds(1));
        relay_->every = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
            keep_alive_ / longest, 1, std::numeric_limits<std::uint32_t>::max()));
    }
    return [shared = relay_](level) {
        if (shared->ready.load(std::memory_order_acquire)) {
            shared->keep_alive();
            return;
        }
        shared->switches.fetch_add(1);
        wake_all(shared->switches);
    };
}

std::string service_manager::unreachable_because(int errnum) const {
    if (address_size_ == 0) {
        return "it is neither a path nor an @abstract name of at most " +
               std::to_string(sizeof(address_.sun_path) - 1) + " bytes";
    }
    return std::string(failed_call_) + "() failed: " + os_error_text(errnum);
}

void service_manager::say_lost(int errnum) {
    std::string text = "warning: the service manager's socket " + name_ +
                       " cannot be reached: " + unreachable_because(errnum) + "; ";
    text += relay_->ready.load() ? "the watchdog's keep-alives are lost until it can be\n"
                                 : "trying again for " + seconds_text(unreachable_for_) + "\n";
    static_cast<void>(
        write_all(STDERR_FILENO, for_standard_error(text, journal_priority::warning)));
    lost_said_ = true;
}

void service_manager::say_back() {
    static_cast<void>(write_all(STDERR_FILENO, for_standard_error("the service manager's socket " +
                                                                      name_ + " is reached again\n",
                                                                  journal_priority::notice)));
    lost_said_ = false;
}

void service_manager::relay_ready() {
    if (!wanted_) {
        return;
    }
    relay& shared = *relay_;
    std::uint32_t told = 0;
    int failed = 0;
    std::optional<timespec> give_up;
    for (;;) {
        while (shared.switches.load() == told) {
            // Without a bound, an hour's wait that runs out is only waited again.
            const timespec until = give_up ? *give_up : monotonic_deadline(std::chrono::hours(1));
            if (wait_on(shared.switches, told, until) && give_up) {
                throw error(
                    error_kind::os_error,
                    "cannot tell the service manager that the service is ready: its socket " +
                        name_ + " could not be reached for " + seconds_text(unreachable_for_) +
                        ": " + unreachable_because(failed),
                    "NOTIFY_SOCKET names a socket that no service manager listens on: under "
                    "systemd, a drop-in's Environment=NOTIFY_SOCKET= or TemporaryFileSystem=/run "
                    "hides systemd's own (systemctl cat shows the drop-ins); by hand, unset "
                    "NOTIFY_SOCKET");
            }
        }
        told = shared.switches.load();
        failed = send(ready_);
        if (failed == 0) {
            break;
        }
        if (failed == EAGAIN) {
            give_up.reset();  // reached, and busy: it will read
        } else if (!give_up) {
            say_lost(failed);
            give_up = monotonic_deadline(unreachable_for_);
        }
    }
    if (lost_said_) {
        say_back();
    }
    shared.socket = socket_.get();
    shared.ready.store(true, std::memory_order_release);
}

void service_manager::tend_keep_alives(const timespec& deadline) {
    const relay& shared = *relay_;
    const std::uint32_t said = lost_said_ ? 1 : 0;
    if (shared.lost.load() == said) {
        if (said != 0) {
            // The activity sends on this socket still; connecting it again changes only where
            // it sends to.
            static_cast<void>(connect_socket());
        }
        while (shared.lost.load() == said) {
            if (wait_on(shared.lost, said, deadline)) {
                return;
            }
        }
    }
    if (said == 0) {
        say_lost(shared.lost_errnum.load());
    } else {
        say_back();
    }
}

void service_manager::relay_forever() {
    if (!wanted_) {
        wait_forever();
    }
    relay_ready();
    if (keep_alive_ == std::chrono::microseconds::zero()) {
        wait_forever();
    }
    for (;;) {
        // While the socket is lost, it is looked up again every second.
        tend_keep_alives(monotonic_deadline(std::chrono::seconds(lost_said_ ? 1 : 3600)));
    }
}

namespace {

// Whether standard error is the stream that JOURNAL_STREAM names: "<device>:<inode>", decimal.
bool standard_error_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe)
    if (stream == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    if (errno != 0 || end == stream || *end != ':') {
        return false;
    }
    const char* inode_text = end + 1;
    const unsigned long long inode = std::strtoull(inode_text, &end, 10);
    if (errno != 0 || end == inode_text || *end != '\0') {
        return false;
    }
    struct stat error_stream {};
    return fstat(STDERR_FILENO, &error_stream) == 0 && error_stream.st_dev == device &&
           error_stream.st_ino == inode;
}

}  // namespace

std::string for_standard_error(const std::string& text, journal_priority priority) {
    if (!standard_error_is_journal()) {
        return text;
    }
    std::string marked;
    marked.reserve(text.size() + 64);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t left = rest.size();
        const std::string_view line = take_line(rest);
        marked += '<';
        marked += static_cast<char>(priority);
        marked += '>';
        marked += line;
        if (left - rest.size() > line.size()) {
            marked += '\n';
        }
    }
    return marked;
}

}  // namespace flarepin
