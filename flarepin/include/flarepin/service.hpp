#pragma once
// What a program tells the service manager that started it (systemd): readiness, a status line
// and liveness by the notification protocol of sd_notify(3), and its diagnostics' priority by the
// journal's stream protocol. Outside a service manager nothing of it does anything.

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <string_view>

#include "flarepin/file.hpp"
#include "flarepin/gpio/register_block.hpp"

namespace flarepin {

// The socket that NOTIFY_SOCKET names, a path or, after '@', an abstract name, and datagrams of
// "VARIABLE=value" lines sent to it. Without the variable, or with one that names no socket that
// can be, every notification is dropped: a notification that cannot be sent is never a failure
// of the program, which goes on as it would without one.
class service_manager {
  public:
    // From NOTIFY_SOCKET, read here: make it before threads start.
    service_manager();
    // From socket_name, as NOTIFY_SOCKET gives it; nullptr or "" for none.
    explicit service_manager(const char* socket_name);

    // Sends state, such as "READY=1\nSTATUS=blinking", in one datagram. Tells whether it was
    // sent; safe on several threads at once.
    bool notify(std::string_view state) const noexcept;

    // What a blinking LED tells at its switches (led::watch_switches): after the first, that the
    // service is ready and its status ("blinking " and what); after each, WATCHDOG=1, so that
    // an activity that stops switching is ended by the manager's watchdog (WatchdogSec=). It
    // sends through this object, which must outlive the blinking.
    std::function<void(level)> blink_watch(const std::string& what) const;

  private:
    unique_fd socket_;
    sockaddr_un address_{};
    socklen_t address_size_ = 0;
};

// The journal's priority prefix ("<3>", an error) before each line of text, where standard error
// is the journal's stream (JOURNAL_STREAM names its device and inode, as systemd sets it for a
// service whose standard error goes to the journal); elsewhere text as it is.
std::string for_standard_error(const std::string& text);

}  // namespace flarepin
