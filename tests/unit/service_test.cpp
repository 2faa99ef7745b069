// The service manager's notifications and the journal's priority prefix.
#include "flarepin/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "notify_socket.hpp"

namespace flarepin::testing {
namespace {

using namespace std::chrono_literals;

TEST(service_manager, sends_each_notification_to_a_path_or_an_abstract_name) {
    for (const auto where : {notify_socket::kind::path, notify_socket::kind::abstract}) {
        const notify_socket manager_end(where);
        SCOPED_TRACE(manager_end.name());
        const service_manager manager(manager_end.name().c_str());
        EXPECT_TRUE(manager.notify("READY=1\nSTATUS=blinking"));
        EXPECT_TRUE(manager.notify("WATCHDOG=1"));
        EXPECT_EQ(manager_end.receive(1s), "READY=1\nSTATUS=blinking");
        EXPECT_EQ(manager_end.receive(1s), "WATCHDOG=1");
    }
}

// Where the variable names no socket that takes the datagram, nothing is sent, and nothing
// else happens either.
TEST(service_manager, drops_what_no_socket_takes) {
    const notify_socket stream(notify_socket::kind::path, SOCK_STREAM);
    const std::string plain_file = "/tmp/flarepin-notify-file-" + std::to_string(getpid());
    std::ofstream(plain_file) << "";
    const std::string too_long = "/tmp/" + std::string(120, 'x');
    const struct {
        const char* name;
        const char* what;
    } cases[] = {
        {nullptr, "unset"},
        {"", "empty"},
        {"@", "an abstract name without a name"},
        {"relative/notify", "a relative path"},
        {"vsock:2:1234", "a virtual machine's manager"},
        {too_long.c_str(), "longer than an address holds"},
        {"/tmp/flarepin-no-such-socket", "a path where nothing is"},
        {plain_file.c_str(), "a file that is no socket"},
        {stream.name().c_str(), "a stream socket, which refuses datagrams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const service_manager manager(c.name);
        EXPECT_FALSE(manager.notify("READY=1"));
    }
    unlink(plain_file.c_str());
}

// The watch runs on the blink activity's thread: it only counts the switch. The relay, on the
// thread that calls it, sends what the switches tell.
TEST(service_manager, relays_ready_with_the_status_at_the_first_switch_then_alive) {
    const notify_socket manager_end;
    service_manager manager(manager_end.name().c_str());
    const auto watch = manager.blink_watch("GPIO 2 of a BCM2837 through /dev/gpiomem");
    ASSERT_TRUE(watch);
    watch(level::high);
    EXPECT_FALSE(manager_end.receive(100ms)) << "the watch itself sent";
    manager.relay_next();
    EXPECT_EQ(manager_end.receive(1s),
              "READY=1\nSTATUS=blinking GPIO 2 of a BCM2837 through /dev/gpiomem\nWATCHDOG=1");
    watch(level::low);
    manager.relay_next();
    EXPECT_EQ(manager_end.receive(1s), "WATCHDOG=1");
    // Switches that come while the relay sends are told by one message.
    watch(level::high);
    watch(level::low);
    manager.relay_next();
    EXPECT_EQ(manager_end.receive(1s), "WATCHDOG=1");
    EXPECT_FALSE(manager_end.receive(100ms));
}

// A READY=1 that the manager's full queue did not take goes again at the next switch, until one
// arrives; the watchdog's pings wait behind it.
TEST(service_manager, sends_a_lost_ready_again_at_the_next_switch) {
    const notify_socket manager_end;
    service_manager manager(manager_end.name().c_str());
    const auto watch = manager.blink_watch("GPIO 2");
    const std::string ready = "READY=1\nSTATUS=blinking GPIO 2\nWATCHDOG=1";
    manager_end.fill();
    for (int lost = 0; lost < 2; ++lost) {
        watch(level::high);
        manager.relay_next();
    }
    EXPECT_FALSE(manager_end.drain(ready)) << "a full queue took it";
    watch(level::low);
    manager.relay_next();
    EXPECT_EQ(manager_end.receive(1s), ready);
    watch(level::high);
    manager.relay_next();
    EXPECT_EQ(manager_end.receive(1s), "WATCHDOG=1");
}

// Without a socket there is nothing to watch, and no switch pays for a watch.
TEST(service_manager, watches_nothing_without_a_socket) {
    service_manager manager(nullptr);
    EXPECT_FALSE(manager.blink_watch("GPIO 2"));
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
}

}  // namespace
}  // namespace flarepin::testing
