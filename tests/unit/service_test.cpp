// The service manager's notifications and the journal's priority prefix.
#include "flarepin/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "flarepin/error.hpp"
#include "flarepin/wait.hpp"
#include "notify_socket.hpp"

namespace flarepin::testing {
namespace {

using namespace std::chrono_literals;

// A manager for the socket name, with the watchdog that usec and pid give it.
service_manager::settings at(const std::string& name, const char* usec = nullptr,
                             const char* pid = nullptr) {
    return {.notify_socket = name.c_str(),
            .watchdog_usec = usec,
            .watchdog_pid = pid,
            .unreachable_for = 300ms};
}

// A socket file that nothing is bound to any more, as a manager that died leaves it.
struct stale_socket {
    std::string path = "/tmp/flarepin-stale-" + std::to_string(getpid());
    stale_socket() {
        unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    stale_socket(const stale_socket&) = delete;
    stale_socket& operator=(const stale_socket&) = delete;
    ~stale_socket() { unlink(path.c_str()); }
};

constexpr auto second = 1000ms;

TEST(service_manager, sends_each_notification_to_a_path_or_an_abstract_name) {
    for (const auto where : {notify_socket::kind::path, notify_socket::kind::abstract}) {
        const notify_socket manager_end(where);
        SCOPED_TRACE(manager_end.name());
        service_manager manager(at(manager_end.name()));
        EXPECT_EQ(manager.send("READY=1\nSTATUS=blinking"), 0);
        EXPECT_EQ(manager.send("WATCHDOG=1"), 0);
        EXPECT_EQ(manager_end.receive(1s), "READY=1\nSTATUS=blinking");
        EXPECT_EQ(manager_end.receive(1s), "WATCHDOG=1");
    }
}

// Unset or empty, nothing is asked. Anything else that takes no datagram is a socket that cannot
// be reached, by its own error: never a send that seems to succeed.
TEST(service_manager, tells_each_socket_that_cannot_be_reached_by_its_error) {
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        service_manager manager({.notify_socket = unset});
        EXPECT_FALSE(manager.wanted());
        EXPECT_FALSE(manager.blink_watch("GPIO 2", second)) << "a switch would pay for a watch";
    }
    const notify_socket stream(notify_socket::kind::path, SOCK_STREAM);
    const stale_socket stale;
    const std::string plain_file = "/tmp/flarepin-notify-file-" + std::to_string(getpid());
    std::ofstream(plain_file) << "";
    const struct {
        std::string name;
        int errnum;
    } cases[] = {
        {"@", EINVAL},
        {"relative/notify", EINVAL},
        {"vsock:2:1234", EINVAL},
        {"/tmp/" + std::string(120, 'x'), EINVAL},
        {"/tmp/flarepin-no-such-socket", ENOENT},
        {"@flarepin-no-such-socket", ECONNREFUSED},
        {stale.path, ECONNREFUSED},
        {plain_file, ECONNREFUSED},
        {stream.name(), EPROTOTYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_manager manager(at(c.name));
        EXPECT_TRUE(manager.wanted());
        EXPECT_EQ(manager.send("READY=1"), c.errnum);
    }
    unlink(plain_file.c_str());
}

// The watch runs on the blink activity's thread: until the service is ready it only counts the
// switch and wakes relay_ready(), on the thread that calls it, which sends READY=1 and the
// status; WATCHDOG=1 with them only where there is a watchdog.
TEST(service_manager, relays_ready_with_the_status_at_the_first_switch) {
    for (const char* usec : {static_cast<const char*>(nullptr), "4000000"}) {
        SCOPED_TRACE(usec == nullptr ? "no watchdog" : usec);
        const notify_socket manager_end;
        service_manager manager(at(manager_end.name(), usec));
        const auto watch = manager.blink_watch("GPIO 2 of a BCM2837 through /dev/gpiomem", second);
        ASSERT_TRUE(watch);
        watch(level::high);
        EXPECT_FALSE(manager_end.receive(100ms)) << "the watch itself sent";
        manager.relay_ready();
        EXPECT_EQ(manager_end.receive(1s),
                  std::string("READY=1\nSTATUS=blinking GPIO 2 of a BCM2837 through /dev/gpiomem") +
                      (usec == nullptr ? "" : "\nWATCHDOG=1"));
        EXPECT_FALSE(manager_end.receive(100ms));
    }
}

// A READY=1 that the manager's full queue did not take goes again at the next switch, until one
// arrives, without a word: the manager is there, and busy.
TEST(service_manager, sends_a_lost_ready_again_at_the_next_switch) {
    const notify_socket manager_end;
    service_manager manager(at(manager_end.name(), "4000000"));
    const auto watch = manager.blink_watch("GPIO 2", second);
    const std::string ready = "READY=1\nSTATUS=blinking GPIO 2\nWATCHDOG=1";
    manager_end.fill();
    ::testing::internal::CaptureStderr();
    std::thread relay([&] { manager.relay_ready(); });
    for (int lost = 0; lost < 3; ++lost) {
        watch(level::high);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(manager_end.drain(ready)) << "a full queue took it";
    watch(level::low);
    relay.join();
    EXPECT_EQ(manager_end.receive(1s), ready);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// After ready, the keep-alives go out from the watch itself, every so many switches: as many as
// fit in half of WATCHDOG_USEC at the longest wait, at least one. None where the watchdog is not
// this process's (WATCHDOG_PID another's) or there is none.
TEST(service_manager, paces_the_keep_alives_by_the_managers_interval) {
    const std::string own = std::to_string(getpid());
    const std::string other = std::to_string(getpid() + 1);
    const std::string own_and_more = own + "x";
    const std::string own_negated = "-" + own;
    const struct {
        const char* usec;
        const char* pid;
        std::chrono::milliseconds longest_wait;
        int every;  // 0 for none
    } cases[] = {
        {"4000000", nullptr, second, 2},  // the shipped unit's WatchdogSec=5s gives 2.5 s
        {"5000000", nullptr, second, 2},
        {"10000000", nullptr, second, 5},
        {"10000000", nullptr, 2500ms, 2},
        {"1000000", nullptr, second, 1},  // WatchdogSec=1s: every switch, the most there are
        {"4000000", own.c_str(), second, 2},
        {"4000000", other.c_str(), second, 0},
        // A WATCHDOG_PID that names no process is no watchdog of this one's, as
        // sd_watchdog_enabled(3) reads it.
        {"4000000", "", second, 0},
        {"4000000", own_and_more.c_str(), second, 0},
        {"4000000", own_negated.c_str(), second, 0},
        {nullptr, nullptr, second, 0},
        {"0", nullptr, second, 0},
        {"4s", nullptr, second, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.usec == nullptr ? "unset" : c.usec) + " pid " +
                     (c.pid == nullptr ? "unset" : c.pid) + " every " + std::to_string(c.every));
        const notify_socket manager_end;
        service_manager manager(at(manager_end.name(), c.usec, c.pid));
        EXPECT_EQ(manager.keep_alive_interval() > 0us, c.every != 0);
        const auto watch = manager.blink_watch("GPIO 2", c.longest_wait);
        watch(level::high);
        manager.relay_ready();
        ASSERT_TRUE(manager_end.receive(1s));
        // The switches after which a keep-alive went out, against those at which one should.
        std::vector<int> alive;
        std::vector<int> expected;
        for (int switches = 1; switches <= 10; ++switches) {
            watch(switches % 2 == 0 ? level::high : level::low);
            if (const auto got = manager_end.receive(0ms)) {
                EXPECT_EQ(*got, "WATCHDOG=1");
                alive.push_back(switches);
            }
            if (c.every != 0 && switches % c.every == 0) {
                expected.push_back(switches);
            }
        }
        EXPECT_EQ(alive, expected);
    }
}

// Before ready, a socket that cannot be reached is said at once, tried at each switch, and
// given up after the bound with the reason; one that comes back in time is said to be back,
// and READY=1 goes out.
TEST(service_manager, says_an_unreachable_socket_at_once_and_gives_up_after_the_bound) {
    const std::string id = "flarepin-notify-late-" + std::to_string(getpid());
    const struct {
        std::string name;
        const char* why;
        bool comes_back;
    } cases[] = {
        {"/tmp/flarepin-no-such-socket", "connect() failed: No such file or directory (os error 2)",
         false},
        {"@flarepin-no-such-socket", "connect() failed: Connection refused (os error 111)", false},
        {"vsock:2:1234", "it is neither a path nor an @abstract name of at most 107 bytes", false},
        {"/tmp/" + id, "connect() failed: No such file or directory (os error 2)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(("/tmp/" + id).c_str());
        // One that comes back has the time of a loaded machine to: its bound is 5 s.
        auto settings = at(c.name, "4000000");
        if (c.comes_back) {
            settings.unreachable_for = 5s;
        }
        service_manager manager(settings);
        const auto watch = manager.blink_watch("GPIO 2", second);
        std::atomic<bool> blinking{true};
        std::thread activity([&] {
            for (int i = 0; blinking; ++i) {
                watch(i % 2 == 0 ? level::high : level::low);
                std::this_thread::sleep_for(20ms);
            }
        });
        std::optional<notify_socket> back;
        ::testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        std::string failure;
        std::thread binder([&] {
            if (c.comes_back) {
                std::this_thread::sleep_for(100ms);
                back.emplace(id);
            }
        });
        try {
            manager.relay_ready();
        } catch (const error& e) {
            failure = e.what();
            EXPECT_EQ(e.kind(), error_kind::os_error);
            EXPECT_NE(e.hint().find("unset NOTIFY_SOCKET"), std::string::npos) << e.hint();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        binder.join();
        blinking = false;
        activity.join();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(said.starts_with("warning: the service manager's socket " + c.name +
                                     " cannot be reached: " + c.why + "; trying again for " +
                                     (c.comes_back ? "5 s" : "0.3 s") + "\n"))
            << said;
        if (c.comes_back) {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(
                said.ends_with("\nthe service manager's socket " + c.name + " is reached again\n"))
                << said;
            EXPECT_EQ(back->receive(1s), "READY=1\nSTATUS=blinking GPIO 2\nWATCHDOG=1");
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(failure,
                      "cannot tell the service manager that the service is ready: its "
                      "socket " +
                          c.name + " could not be reached for 0.3 s: " + c.why);
            EXPECT_GE(took, 300ms);
        }
    }
    unlink(("/tmp/" + id).c_str());
}

// A socket that could not be reached and is then reached but busy is a manager that will read:
// the bound is for sockets that cannot be reached, so it starts again when one is full, and
// READY=1 goes out once the queue takes it, however long past the bound that is.
TEST(service_manager, waits_past_the_bound_for_a_socket_reached_and_busy) {
    const std::string id = "flarepin-notify-busy-" + std::to_string(getpid());
    const std::string name = "/tmp/" + id;
    unlink(name.c_str());
    auto settings = at(name, "4000000");
    settings.unreachable_for = 1s;
    service_manager manager(settings);
    const auto watch = manager.blink_watch("GPIO 2", second);
    const std::string ready = "READY=1\nSTATUS=blinking GPIO 2\nWATCHDOG=1";
    ::testing::internal::CaptureStderr();
    std::string failure;
    std::atomic<bool> given_up{false};
    std::thread relay([&] {
        try {
            manager.relay_ready();
        } catch (const error& e) {
            failure = e.what();
            given_up = true;
        }
    });
    watch(level::high);  // not there: said, and the bound starts
    std::this_thread::sleep_for(200ms);
    std::optional<notify_socket> manager_end;
    manager_end.emplace(id);
    manager_end->fill();
    // Busy for twice the bound, with a switch every 20 ms.
    for (auto busy_until = std::chrono::steady_clock::now() + 2s;
         std::chrono::steady_clock::now() < busy_until && !given_up;) {
        watch(level::low);
        std::this_thread::sleep_for(20ms);
    }
    bool arrived = manager_end->drain(ready);
    watch(level::high);
    relay.join();
    arrived = arrived || manager_end->drain(ready);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(arrived);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: the service manager's socket " + name +
                  " cannot be reached: connect() failed: No such file or directory (os error 2); "
                  "trying again for 1 s\nthe service manager's socket " +
                  name + " is reached again\n");
}

// After ready, a socket lost is said once, however many keep-alives it takes, and once again
// when a keep-alive arrives after the manager is back at the same name.
TEST(service_manager, says_once_that_the_keep_alives_are_lost_and_once_that_they_are_back) {
    const std::string id = "flarepin-notify-restarted-" + std::to_string(getpid());
    std::optional<notify_socket> manager_end;
    manager_end.emplace(id);
    const std::string name = manager_end->name();
    service_manager manager(at(name, "1000000"));
    const auto watch = manager.blink_watch("GPIO 2", second);
    watch(level::high);
    manager.relay_ready();
    ASSERT_TRUE(manager_end->receive(1s));
    ::testing::internal::CaptureStderr();
    manager_end.reset();
    for (int lost = 0; lost < 3; ++lost) {
        watch(level::low);
        manager.tend_keep_alives(monotonic_deadline(100ms));
    }
    const std::string lost = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lost, "warning: the service manager's socket " + name +
                        " cannot be reached: sendto() failed: Connection refused (os error "
                        "111); the watchdog's keep-alives are lost until it can be\n");
    ::testing::internal::CaptureStderr();
    manager_end.emplace(id);
    manager.tend_keep_alives(monotonic_deadline(100ms));  // connects to it again
    watch(level::high);
    manager.tend_keep_alives(monotonic_deadline(1s));
    watch(level::low);
    manager.tend_keep_alives(monotonic_deadline(100ms));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the service manager's socket " + name + " is reached again\n");
    EXPECT_EQ(manager_end->receive(1s), "WATCHDOG=1");
    EXPECT_EQ(manager_end->receive(1s), "WATCHDOG=1");
}

// JOURNAL_STREAM is set for the test's own standard error, whatever that is here.
struct journal_stream : ::testing::Test {
    ~journal_stream() override { unsetenv("JOURNAL_STREAM"); }
    static std::string of_standard_error() {
        struct stat error_stream {};
        EXPECT_EQ(fstat(STDERR_FILENO, &error_stream), 0);
        return std::to_string(error_stream.st_dev) + ":" + std::to_string(error_stream.st_ino);
    }
};

TEST_F(journal_stream, marks_each_line_an_error_only_where_standard_error_is_the_journal) {
    const std::string text = "thread 'main' failed\nhint: do this\n";
    const std::string marked = "<3>thread 'main' failed\n<3>hint: do this\n";
    const std::string own = of_standard_error();
    const std::string trailing = own + "x";
    const std::string device_only = own.substr(0, own.find(':'));
    const struct {
        const char* stream;
        const std::string* expected;
    } cases[] = {
        {nullptr, &text},
        {own.c_str(), &marked},
        {"1:2", &text},
        {"", &text},
        {"garbage", &text},
        {trailing.c_str(), &text},
        {device_only.c_str(), &text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream == nullptr ? "unset" : c.stream);
        if (c.stream == nullptr) {
            unsetenv("JOURNAL_STREAM");
        } else {
            setenv("JOURNAL_STREAM", c.stream, 1);
        }
        EXPECT_EQ(for_standard_error(text), *c.expected);
    }
    setenv("JOURNAL_STREAM", own.c_str(), 1);
    EXPECT_EQ(for_standard_error("no newline at the end"), "<3>no newline at the end");
    EXPECT_EQ(for_standard_error("a\nb\n", journal_priority::warning), "<4>a\n<4>b\n");
    EXPECT_EQ(for_standard_error("back\n", journal_priority::notice), "<5>back\n");
}

}  // namespace
}  // namespace flarepin::testing
