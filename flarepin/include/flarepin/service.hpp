#pragma once
// What a program tells the service manager that started it (systemd): readiness, a status line
// and liveness by the notification protocol of sd_notify(3), and its diagnostics' priority by the
// journal's stream protocol. Outside a service manager nothing of it does anything.

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "flarepin/file.hpp"
#include "flarepin/gpio/level.hpp"

namespace flarepin {

// The socket that NOTIFY_SOCKET names, a path or, after '@', an abstract name, and datagrams of
// "VARIABLE=value" lines sent to it. Without the variable, or with one that names no socket that
// can be, every notification is dropped. A send that fails for a passing reason (the manager's
// queue full, its socket gone while it restarts) is dropped as well; one that the system refuses
// for good (a seccomp filter, a unit's RestrictAddressFamilies=) is an error, since a service
// manager that waits for READY=1 would otherwise fail the start, silently, at its timeout.
class service_manager {
  public:
    // From NOTIFY_SOCKET, read by this constructor.
    service_manager();
    // From socket_name, as NOTIFY_SOCKET gives it; nullptr or "" for none. Throws error os_error,
    // "cannot tell the service manager how it is: socket() failed: ...", where the socket is
    // refused for good.
    explicit service_manager(const char* socket_name);

    // Sends state, such as "READY=1\nSTATUS=blinking", in one datagram, without waiting for the
    // manager. Tells whether it was sent. Throws error os_error, "... sendto() failed: ...",
    // where the send is refused for good.
    bool notify(std::string_view state) const;

    // What a blinking LED tells at its switches (led::watch_switches), for relay_next() to send:
    // after the first, that the service is ready and its status ("blinking " and what); after
    // each, WATCHDOG=1, so that an activity that stops switching is ended by the manager's
    // watchdog (WatchdogSec=). The watch only counts the switch and wakes the relay, on the
    // activity's thread: it never sends, so the LED's timing never waits on the manager. Empty
    // without a socket. The manager must outlive the blinking.
    std::function<void(level)> blink_watch(const std::string& what);

    // On the calling thread, waits for a switch that has not been relayed yet and sends what it
    // tells: READY=1 and the status until one send of them succeeds (a lost one goes again at
    // the next switch), WATCHDOG=1 after that. Throws as notify() does.
    void relay_next();

    // relay_next() for ever; without a socket, wait_forever().
    [[noreturn]] void relay_forever();

  private:
    unique_fd socket_;
    sockaddr_un address_{};
    socklen_t address_size_ = 0;
    std::shared_ptr<std::atomic<std::uint32_t>> switches_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::uint32_t relayed_ = 0;
    std::string ready_;
    bool ready_sent_ = false;
};

// The journal's priority prefix ("<3>", an error) before each line of text, where standard error
// is the journal's stream (JOURNAL_STREAM names its device and inode, as systemd sets it for a
// service whose standard error goes to the journal); elsewhere text as it is.
std::string for_standard_error(const std::string& text);

}  // namespace flarepin
