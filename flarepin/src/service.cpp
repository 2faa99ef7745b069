#include "flarepin/service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <source_location>
#include <string>

#include "flarepin/error.hpp"
#include "flarepin/wait.hpp"

namespace flarepin {

namespace {

// The errors of a socket or a send that no retry mends: a seccomp filter's (EPERM, ENOSYS), a
// unit's RestrictAddressFamilies= (EAFNOSUPPORT), a socket that this user may not write (EACCES).
bool refused_for_good(int errnum) {
    return errnum == EPERM || errnum == EACCES || errnum == ENOSYS || errnum == EAFNOSUPPORT;
}

error refusal(const char* call, int errnum,
              std::source_location where = std::source_location::current()) {
    return {error_kind::os_error,
            std::string("cannot tell the service manager how it is: ") + call +
                "() failed: " + os_error_text(errnum),
            "NOTIFY_SOCKET is set, and a service manager waits for READY=1 before it calls the "
            "start done: allow AF_UNIX in the unit's RestrictAddressFamilies=, and socket and "
            "sendto in its SystemCallFilter= (the shipped unit allows both)",
            where};
}

}  // namespace

// Nothing in the programs changes the environment, so getenv is safe with threads running.
service_manager::service_manager()
    : service_manager(std::getenv("NOTIFY_SOCKET")) {}  // NOLINT(concurrency-mt-unsafe)

service_manager::service_manager(const char* socket_name) {
    const std::string_view name = socket_name == nullptr ? "" : socket_name;
    // A path, or an abstract name with '@' for its leading NUL. Anything else (too long for
    // sun_path, or a vsock: address of a virtual machine's manager) is not a socket here: nothing
    // is sent.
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
    socket_ = above_standard(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_ && refused_for_good(errno)) {
        throw refusal("socket", errno);
    }
}

bool service_manager::notify(std::string_view state) const {
    if (!socket_) {
        return false;
    }
    // Never blocks: a manager whose queue is full misses this one.
    ssize_t sent = -1;
    do {
        sent = ::sendto(socket_.get(), state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address_), address_size_);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && refused_for_good(errno)) {
        throw refusal("sendto", errno);
    }
    return sent == static_cast<ssize_t>(state.size());
}

std::function<void(level)> service_manager::blink_watch(const std::string& what) {
    if (!socket_) {
        return {};
    }
    ready_ = "READY=1\nSTATUS=blinking " + what + "\nWATCHDOG=1";
    return [switches = switches_](level) {
        switches->fetch_add(1);
        switches->notify_one();
    };
}

void service_manager::relay_next() {
    switches_->wait(relayed_);
    relayed_ = switches_->load();
    if (!ready_sent_) {
        ready_sent_ = notify(ready_);
    } else {
        notify("WATCHDOG=1");
    }
}

void service_manager::relay_forever() {
    if (!socket_) {
        wait_forever();
    }
    for (;;) {
        relay_next();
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

std::string for_standard_error(const std::string& text) {
    if (!standard_error_is_journal()) {
        return text;
    }
    std::string marked;
    marked.reserve(text.size() + 64);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        marked += "<3>";
        marked.append(text, start, next - start);
        start = next;
    }
    return marked;
}

}  // namespace flarepin
