#include "flarepin/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "child.hpp"
#include "fixture_root.hpp"
#include "flarepin/program.hpp"

namespace flarepin::testing {
namespace {

// With standard input closed, the next open would take descriptor 0: a file the program opens
// must never sit where a standard descriptor belongs.
TEST(open_fd, never_gives_a_standard_descriptor_even_where_one_is_closed) {
    const fixture_root root(tree{{"file", "x"}});
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(close(STDIN_FILENO), 0);
    const unique_fd opened = open_fd(root / "file", O_RDONLY);
    const bool zero_free = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_TRUE(opened);
    EXPECT_GT(opened.get(), STDERR_FILENO);
    EXPECT_TRUE(zero_free) << "the low descriptor was left open";
    EXPECT_NE(fcntl(opened.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// A closed standard output or error is filled so that no file opened later takes its number, and
// with a descriptor that takes no write: /dev/null opened for writing would give the diagnostic
// to whatever file stands at /dev/null (a container's or a chroot's plain file).
TEST(prepare_process, fills_closed_standard_descriptors_with_ones_that_take_no_write) {
    const std::string said = said_by_child([] {
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        prepare_process();
        std::string seen;
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            const bool open = fcntl(fd, F_GETFD) != -1;
            const bool written = write(fd, "x", 1) == 1;
            seen += std::string(open ? "open" : "closed") + (written ? " written" : " refused") +
                    (errno == EBADF ? " EBADF\n" : "\n");
        }
        return seen;
    });
    EXPECT_EQ(said, "open refused EBADF\nopen refused EBADF\n");
}

// The limit is the largest size read: one byte more is too large.
TEST(read_small_file, reads_a_file_of_the_limit_and_refuses_one_byte_more) {
    const std::size_t limit = 4096;
    const fixture_root root(
        tree{{"at_limit", std::string(limit, 'a')}, {"beyond", std::string(limit + 1, 'b')}});
    const auto at_limit = read_small_file(root / "at_limit", limit);
    EXPECT_EQ(at_limit.state, file_contents::status::ok);
    EXPECT_EQ(at_limit.data.size(), limit);
    EXPECT_EQ(read_small_file(root / "beyond", limit).state, file_contents::status::too_large);
    EXPECT_EQ(read_small_file(root / "absent", limit).state, file_contents::status::missing);
}

}  // namespace
}  // namespace flarepin::testing
