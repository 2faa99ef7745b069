/*
 * Starts a program under chosen conditions and lets a test read its output, signal it and collect
 * its end. Standard output comes through a pipe into a buffer that the reading methods share,
 * while standard error goes to a temporary file that can be read at any time. The end status is
 * collected from the kernel once and then kept, and destruction kills and reaps a program whose
 * end was not collected. Separate helpers run a function in a forked process, refuse system calls
 * and measure processor time.
 */
#include "child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace flarepin::testing {

// Builds a filter that loads the call's number and then holds two instructions per refused call: a
// match falls through to the return of errnum, a mismatch skips that return. Two refused calls
// give 1 + 2 * 2 + 1 = 6 instructions. The filter cannot be removed and stays in force across
// exec, so this belongs in a child process.
bool refuse_system_calls(const std::vector<long>& calls, int errnum) {
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long nr : calls) {
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without privileges the kernel accepts a filter only once no_new_privs is set, hence this
    // order.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::string said_by_child(const std::function<std::string()>& body,
                          std::chrono::milliseconds limit) {
    int text[2];
    if (pipe2(text, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(text[0]);
        const std::string said = body();
        // Whether it all went, the reader tells: a short text is a failure there.
        _exit(::write(text[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0
                                                                                              : 1);
    }
    // While the parent held this end open, the read below would never see the end of the pipe.
    close(text[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[512];
    bool ended = false;  // the pipe's end: the child has said all and is exiting
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{text[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        const ssize_t got = ::read(text[0], chunk, sizeof chunk);
        ended = got <= 0;
        if (got > 0) {
            said.append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(text[0]);
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // On a timeout the text received so far is discarded in favour of this fixed answer.
    return ended ? said : "still running";
}

child::child(const std::string& program, const child_options& options) {
    char err_template[] = "/tmp/flarepin-stderr-XXXXXX";
    const int err = mkstemp(err_template);
    if (err < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    err_path_ = err_template;

    // Where no pipe is made, the read end stays -1, and the reading methods then return at once
    // without new text.
    int out_pipe[2] = {-1, -1};
    if (options.out == child_stdout::pipe && pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    if (options.out == child_stdout::append || options.out == child_stdout::read_only) {
        const int flags = options.out == child_stdout::append
                              ? O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC
                              : O_RDONLY | O_CLOEXEC;
        out_pipe[1] = ::open(options.out_path.c_str(), flags, 0644);
        if (out_pipe[1] < 0) {
            throw std::runtime_error("cannot open " + options.out_path);
        }
    }

    // Everything the child needs is made before fork: after it only system calls run.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        env_strings.emplace_back(*e);
    }
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    // systemd's convention is that JOURNAL_STREAM names the device and inode of the journal
    // stream, such as "2049:131". Giving those of the error file makes a program that compares
    // them with its standard error find a match.
    if (options.stderr_is_journal) {
        struct stat error_file {};
        if (fstat(err, &error_file) != 0) {
            throw std::runtime_error("fstat failed");
        }
        env_strings.push_back("JOURNAL_STREAM=" + std::to_string(error_file.st_dev) + ":" +
                              std::to_string(error_file.st_ino));
    }
    // These pointers lead into env_strings, which must not grow from here on: reallocation would
    // leave them dangling. The same holds for argv and arg_strings.
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // Opened here, so that a child that is no longer root needs no access to the path.
    const int executable = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) {
        throw std::runtime_error("cannot open " + program);
    }

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // dup2 leaves close-on-exec off on the copy, so the standard streams survive the exec
        // while the pipe's own descriptors do not.
        dup2(err, STDERR_FILENO);
        if (options.out == child_stdout::closed) {
            close(STDOUT_FILENO);
        } else {
            dup2(out_pipe[1], STDOUT_FILENO);
        }
        if (options.close_stdin) {
            close(STDIN_FILENO);
        }
        // The test runner ignores nothing that the program should see at its default.
        signal(SIGPIPE, SIG_DFL);
        // An ignored signal stays ignored across exec, so the defaults have to be restored here.
        signal(SIGXFSZ, SIG_DFL);
        // The kernel does not hold root to RLIMIT_NPROC, so a process limit needs another user.
        // Groups go first, then the group id, then the user id, because after setuid the process
        // may no longer change the others.
        if (options.process_limit && geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(126);
            }
        }
        const std::pair<int, const std::optional<unsigned long>*> limits[] = {
            {RLIMIT_STACK, &options.stack_limit},
            {RLIMIT_AS, &options.address_space_limit},
            {RLIMIT_FSIZE, &options.file_size_limit},
            {RLIMIT_NPROC, &options.process_limit},
        };
        for (const auto& [resource, value] : limits) {
            // Soft and hard limit are set alike, so an unprivileged program cannot raise its own
            // limit again.
            if (*value) {
                const rlimit limit{**value, **value};
                setrlimit(resource, &limit);
            }
        }
        // The filter comes last, so that the setup above can still use calls that the program is
        // to be refused.
        if (!options.refused_calls.empty() &&
            !refuse_system_calls(options.refused_calls, options.refused_with)) {
            _exit(125);
        }
        // Returns only on failure. As the descriptor is close-on-exec, the program must be a
        // binary: the interpreter of a "#!" script could not open it any more.
        fexecve(executable, argv.data(), envp.data());
        _exit(127);
    }
    close(err);
    close(executable);
    // With this copy closed, the pipe ends when the program and whatever inherited its output have
    // closed theirs.
    if (out_pipe[1] >= 0) {
        close(out_pipe[1]);
    }
    out_ = out_pipe[0];
}

child::~child() {
    // A process already reaped is left alone, since its id may by now belong to another one.
    if (!end_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
    unlink(err_path_.c_str());
}

// Waits for one chunk and appends it to buffered_. False means the deadline, the end of the output
// or no pipe, and callers cannot tell which.
bool child::read_more(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupting signal leads back to the top, where the time left is
            // computed afresh.
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

// Gives the line without its newline. From "a\nb" it returns "a" and leaves "b" buffered, so an
// unfinished line is kept for a later call even when this one times out.
std::optional<std::string> child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (!read_more(deadline)) {
            return std::nullopt;
        }
    }
}

// Returns early only when the output ends; if something still holds the pipe open, the full
// timeout passes.
std::string child::read_rest(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_more(deadline)) {
    }
    return std::exchange(buffered_, {});
}

void child::close_output() {
    if (out_ >= 0) {
        close(out_);
        // The -1 stops further reads and keeps the destructor from closing the descriptor again.
        // Text already buffered can still be fetched.
        out_ = -1;
    }
}

std::optional<child_end> child::wait(std::chrono::milliseconds timeout) {
    const bool ended = eventually(
        [this] {
            // A process can be reaped only once, so later calls answer from the stored end. An
            // exit with 101 is stored as {true, 101}, a death by SIGKILL as {false, 9}.
            if (end_) {
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                end_ = WIFEXITED(status) ? child_end{true, WEXITSTATUS(status)}
                                         : child_end{false, WTERMSIG(status)};
            }
            return end_.has_value();
        },
        timeout);
    return ended ? end_ : std::nullopt;
}

void child::kill(int signal) {
    ::kill(pid_, signal);
}

// Opens the file anew at each call, so it gives everything written up to now, whether or not the
// program has ended.
std::string child::stderr_text() const {
    std::ifstream in(err_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::chrono::milliseconds child::cpu_time() const {
    return cpu_time_of(pid_);
}

// Needs the process's /proc entry, which lasts until the process is reaped.
std::chrono::milliseconds cpu_time_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 (utime, stime) come after the command name, which ends at the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    // Multiplying before dividing keeps fractions of a second: 25 ticks at 100 per second give 250
    // ms.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace flarepin::testing
