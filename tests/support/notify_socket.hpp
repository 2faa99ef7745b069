#pragma once
// A service manager's end of the notification protocol, for the tests: a datagram socket bound
// to a path of the test's own, or to an abstract name, whose messages the test reads.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace flarepin::testing {

class notify_socket {
  public:
    enum class kind { path, abstract };

    explicit notify_socket(kind where = kind::path, int type = SOCK_DGRAM)
        : notify_socket(
              where, type,
              "flarepin-notify-" + std::to_string(getpid()) + "-" + std::to_string(++count())) {}
    // Bound to the path /tmp/<id> again, as a manager that is back after a restart.
    explicit notify_socket(const std::string& id) : notify_socket(kind::path, SOCK_DGRAM, id) {}

    notify_socket(kind where, int type, const std::string& id) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t size = 0;
        if (where == kind::path) {
            name_ = "/tmp/" + id;
            unlink(name_.c_str());
            std::memcpy(address.sun_path, name_.c_str(), name_.size() + 1);
            size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
        } else {
            name_ = "@" + id;
            std::memcpy(address.sun_path + 1, id.data(), id.size());
            size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
        }
        fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            throw std::runtime_error("cannot bind " + name_);
        }
        if (type == SOCK_STREAM && listen(fd_, 1) != 0) {
            throw std::runtime_error("cannot listen on " + name_);
        }
    }
    notify_socket(const notify_socket&) = delete;
    notify_socket& operator=(const notify_socket&) = delete;
    ~notify_socket() {
        ::close(fd_);
        if (name_.starts_with('/')) {
            unlink(name_.c_str());
        }
    }

    // As NOTIFY_SOCKET names it.
    const std::string& name() const { return name_; }

    // The next message, or nothing if none came in time.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) const {
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        std::string message(4096, '\0');
        const ssize_t size = recv(fd_, message.data(), message.size(), 0);
        if (size < 0) {
            return std::nullopt;
        }
        message.resize(static_cast<std::size_t>(size));
        return message;
    }

    // Fills the socket's queue with datagrams of its own until it takes no more, as a manager
    // that does not read for a while: every send to it then fails with EAGAIN.
    void fill() const {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        while (sendto(sender, "filler", 6, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                      size) == 6) {
        }
        ::close(sender);
    }

    // Takes every datagram that waits, and tells whether one of them was <message>.
    bool drain(const std::string& message) const {
        bool found = false;
        while (const auto got = receive(std::chrono::milliseconds(0))) {
            found = found || *got == message;
        }
        return found;
    }

  private:
    static int& count() {
        static int made = 0;
        return made;
    }

    std::string name_;
    int fd_ = -1;
};

}  // namespace flarepin::testing
