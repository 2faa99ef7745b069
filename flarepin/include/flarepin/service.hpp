#pragma once
// What a program tells the service manager that started it (systemd): readiness, a status line
// and liveness by the notification protocol of sd_notify(3), and its diagnostics' priority by the
// journal's stream protocol. Outside a service manager nothing of it does anything.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "flarepin/file.hpp"
#include "flarepin/gpio/level.hpp"

namespace flarepin {

// The socket that NOTIFY_SOCKET names, a path or, after '@', an abstract name, and datagrams of
// "VARIABLE=value" lines sent to it; without the variable, nothing is sent. A manager that sets
// the variable waits for READY=1 before it calls the start done, so a socket that cannot be
// reached is never passed over in silence: refused for good (a seccomp filter, a unit's
// RestrictAddressFamilies=, a socket this user may not write), it is an error at once; gone or
// refusing (nothing bound to it, a name that is no socket), it is said at once and tried again
// until unreachable_for, then an error; only a full queue is waited out without a word.
//
// Once the service is ready, the keep-alives of the manager's watchdog (WatchdogSec=, which
// sets WATCHDOG_USEC) go out from the blink activity's thread itself, every so many switches,
// so that they prove what they are for, the LED switching, and wake no other thread.
class service_manager {
  public:
    // How long a notify socket that cannot be reached is tried before the start is given up:
    // longer than a service manager takes to be back after a re-exec or a restart, shorter than
    // the shipped unit's start timeout (5 minutes), so that the start fails with the reason, and
    // systemd's restart limit ends the tries.
    static constexpr std::chrono::milliseconds unreachable_for{20'000};

    // What the manager gave the process, as the environment holds it.
    struct settings {
        const char* notify_socket = nullptr;  // NOTIFY_SOCKET
        const char* watchdog_usec = nullptr;  // WATCHDOG_USEC
        const char* watchdog_pid = nullptr;   // WATCHDOG_PID
        std::chrono::milliseconds unreachable_for = service_manager::unreachable_for;
    };

    // From the environment, read by this constructor.
    service_manager();
    // Throws error os_error, "cannot tell the service manager how it is: socket() failed: ...",
    // where the socket is refused for good.
    explicit service_manager(const settings& given);
    service_manager(const service_manager&) = delete;
    service_manager& operator=(const service_manager&) = delete;
    ~service_manager();

    // Whether NOTIFY_SOCKET asks for notifications at all.
    bool wanted() const noexcept { return wanted_; }

    // The keep-alive interval that the manager asks for: half of WATCHDOG_USEC, where
    // WATCHDOG_PID is unset or names this process; zero for no watchdog.
    std::chrono::microseconds keep_alive_interval() const noexcept { return keep_alive_; }

    // Sends state, such as "READY=1\nSTATUS=blinking", in one datagram, without waiting for the
    // manager. Gives 0 where it was sent, else the error: EAGAIN for a full queue, another for a
    // socket that cannot be reached. Throws error os_error, "... connect() failed: ..." or
    // "... sendto() failed: ...", where the send is refused for good.
    int send(std::string_view state);

    // What a blinking LED tells at its switches (led::watch_switches), on the activity's thread.
    // Until the service is ready, each switch wakes relay_ready(), which sends READY=1 and the
    // status ("blinking " and what). After that, with a watchdog, every nth switch sends
    // WATCHDOG=1 itself, n the most switches whose waits, each at most longest_wait, fit in one
    // keep-alive interval; a lost one wakes relay_forever(), which says so. Empty without a
    // socket. The manager must outlive the blinking.
    std::function<void(level)> blink_watch(const std::string& what,
                                           std::chrono::milliseconds longest_wait);

    // On the calling thread: waits for a switch that has not been told yet and sends READY=1
    // with the status, again at each switch until one send of them succeeds. A socket that
    // cannot be reached is said at once on standard error, and throws error os_error once it
    // has been so for unreachable_for. Throws as send() does.
    void relay_ready();

    // After relay_ready(): waits until deadline (monotonic_deadline) for a keep-alive lost to a
    // socket that cannot be reached, or one that arrives again after that, and says either once
    // on standard error; while the socket is lost, connects to it again each time it is called.
    void tend_keep_alives(const timespec& deadline);

    // relay_ready(), then tend_keep_alives() for ever; without a socket, wait_forever().
    [[noreturn]] void relay_forever();

  private:
    // What the activity's watch shares with the main thread.
    struct relay;

    // The socket made, or connected to the manager's: 0 or the error; throws for a refusal for
    // good.
    int open_socket();
    int connect_socket();
    // What the last failure to reach the socket was, for the messages.
    std::string unreachable_because(int errnum) const;
    void say_lost(int errnum);
    void say_back();

    bool wanted_ = false;
    std::string name_;
    unique_fd socket_;
    sockaddr_un address_{};
    socklen_t address_size_ = 0;
    bool connected_ = false;
    const char* failed_call_ = "connect";
    std::chrono::microseconds keep_alive_{0};
    std::chrono::milliseconds unreachable_for_;
    std::shared_ptr<relay> relay_;
    std::string ready_;
    bool lost_said_ = false;
};

// The journal's priority prefix ("<3>", an error; "<4>", a warning; "<5>", a notice) before
// each line of text, where standard error is the journal's stream (JOURNAL_STREAM names its
// device and inode, as systemd sets it for a service whose standard error goes to the
// journal); elsewhere text as it is.
enum class journal_priority : char { error = '3', warning = '4', notice = '5' };
std::string for_standard_error(const std::string& text,
                               journal_priority priority = journal_priority::error);

}  // namespace flarepin
