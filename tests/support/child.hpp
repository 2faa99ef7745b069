#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eventually.hpp"

namespace flarepin::testing {

// How a child's standard output is set up: a pipe the test reads, closed, appended to the file
// named by out_path, or that file opened for reading only.
enum class child_stdout { pipe, closed, append, read_only };

struct child_options {
    std::vector<std::string> args = {};  // after the program's name
    child_stdout out = child_stdout::pipe;
    std::string out_path = {};
    std::vector<std::string> env = {};  // "NAME=value", added to the test's own environment
    std::optional<unsigned long> address_space_limit = {};  // RLIMIT_AS in bytes
    std::optional<unsigned long> stack_limit = {};          // RLIMIT_STACK in bytes
    std::optional<unsigned long> file_size_limit = {};      // RLIMIT_FSIZE in bytes
    // RLIMIT_NPROC, which binds no root process: a test run as root runs the child as nobody.
    std::optional<unsigned long> process_limit = {};
    bool close_stdin = false;
    // JOURNAL_STREAM names standard error, as systemd sets it where that is the journal.
    bool stderr_is_journal = false;
    // System calls, by number, that a seccomp filter refuses the program with refused_with, as a
    // container's or a unit's can (refuse_system_calls).
    std::vector<long> refused_calls = {};
    int refused_with = 1;  // EPERM
};

// Whether seccomp filters judge the calls of the tests' own programs: not under qemu-user,
// whose filters would judge the emulator's calls, so only on the x86-64 host.
inline constexpr bool filters_judge_the_program =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

// What body says when run in a forked child, or "still running" where it has not ended within
// limit (the child is then killed): for what a test must do to a process of its own, such as a
// seccomp filter or a mount namespace.
std::string said_by_child(const std::function<std::string()>& body,
                          std::chrono::milliseconds limit = std::chrono::seconds(3));

// Installs, on the calling thread and what it executes, a seccomp filter that refuses each of
// calls with errnum and allows the rest. False where the kernel refuses it.
bool refuse_system_calls(const std::vector<long>& calls, int errnum);

// How a child ended: an exit status or a signal.
struct child_end {
    bool exited;
    int code;  // status when exited, signal number otherwise
};

// Processor time that process pid has used so far (user + system).
std::chrono::milliseconds cpu_time_of(pid_t pid);

// A program run as a child process, killed and reaped when the object goes. Standard error goes
// to a file that stderr_text() reads.
class child {
  public:
    child(const std::string& program, const child_options& options);
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();

    pid_t pid() const { return pid_; }
    // The next line of standard output without its newline, or nothing if none came in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // All that standard output still gives until the child closes it or the time runs out.
    std::string read_rest(std::chrono::milliseconds timeout);
    // Closes our end of the output pipe: the child's next write fails.
    void close_output();
    std::optional<child_end> wait(std::chrono::milliseconds timeout);
    void kill(int signal);
    std::string stderr_text() const;
    // Processor time the child has used so far (user + system).
    std::chrono::milliseconds cpu_time() const;

  private:
    // Appends what standard output gives to buffered_; false at its end or at the deadline.
    bool read_more(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string err_path_;
    std::string buffered_;
    std::optional<child_end> end_;
};

}  // namespace flarepin::testing
