// flarepin-observe: reads and sets GPIO 2 on an emulated Raspberry Pi through /dev/mem,
// independently of the programs it watches. The GPIO block's physical address comes from
// FLAREPIN_GPIO_BASE, which the board's harness sets. Test and demo tooling, never shipped.
//
//   flarepin-observe state                  prints "function=<f> level=<high|low>"
//   flarepin-observe set <f> <high|low>     latches the level, then sets the function
//   flarepin-observe watch <milliseconds>   prints "<ms> function=<f> level=<l>" at the start
//                                           and at every change, polling each millisecond;
//                                           <ms> is the monotonic clock, as /proc/uptime counts;
//                                           " gap=<ms>" after a change seen more than 2 ms after
//                                           the sample before it: it came within that gap
//   flarepin-observe watch <ms> --lines     the same, with the lines that arrive on standard
//                                           input as "<ms> line <text>", stamped with the
//                                           sample after which they were read, and told
//                                           before the pin's state in that sample
//   flarepin-observe words <device> <offset>[=<value>]...
//                                           maps the device (a memory-backed gpiomem stand-in),
//                                           writes each value given, and prints
//                                           "<offset>=<value>" for each offset, in hex
//   flarepin-observe timens <seconds> <command...>
//                                           runs the command in a new time namespace whose
//                                           monotonic clock is <seconds> ahead, and ends with
//                                           its status
//   flarepin-observe refuse <call>[,<call>...] <command...>
//                                           runs the command under a seccomp filter that
//                                           refuses those of the system calls named that this
//                                           architecture has with EPERM, as a container's or a
//                                           unit's filter that predates them does; futex_timed
//                                           (32-bit systems) is a futex call given a time
//   flarepin-observe sink <path>            receives the datagrams sent to a socket bound at
//                                           path, and drops them: a service manager's notify
//                                           socket, for flarepin-bg's messages, until killed
// <f> is input, output or alt0..alt5. The level is the latch that GPLEV0 reads back.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "watch.hpp"

namespace {

constexpr unsigned gpfsel0 = 0x00 / 4;
constexpr unsigned gpset0 = 0x1c / 4;
constexpr unsigned gpclr0 = 0x28 / 4;
constexpr unsigned gplev0 = 0x34 / 4;
constexpr unsigned shift = 6;  // GPIO 2's field in GPFSEL0
constexpr std::uint32_t bit = 1U << 2;

// Function codes by name, indexed by code.
constexpr const char* functions[8] = {"input", "output", "alt5", "alt4",
                                      "alt0",  "alt1",   "alt2", "alt3"};

// The GPIO block, or nullptr after saying why not.
volatile std::uint32_t* map_block() {
    const char* base = std::getenv("FLAREPIN_GPIO_BASE");  // NOLINT(concurrency-mt-unsafe)
    char* end = nullptr;
    const unsigned long long gpio_block = base == nullptr ? 0 : std::strtoull(base, &end, 0);
    if (base == nullptr || end == base || *end != '\0') {
        static_cast<void>(
            std::fputs("flarepin-observe: FLAREPIN_GPIO_BASE names no address\n", stderr));
        return nullptr;
    }
    const int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        std::perror("flarepin-observe: /dev/mem");
        return nullptr;
    }
    void* block =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(gpio_block));
    close(fd);
    if (block == MAP_FAILED) {
        std::perror("flarepin-observe: mmap");
        return nullptr;
    }
    return static_cast<volatile std::uint32_t*>(block);
}

// One line of the report, out at once for whoever reads it live.
void report(const std::string& line) {
    if (std::fputs((line + "\n").c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        _exit(3);  // the reader is gone
    }
}

const char* function_of(const volatile std::uint32_t* regs) {
    return functions[(regs[gpfsel0] >> shift) & 7];
}

const char* level_of(const volatile std::uint32_t* regs) {
    return (regs[gplev0] & bit) != 0 ? "high" : "low";
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

int usage() {
    static_cast<void>(std::fputs(
        "usage: flarepin-observe state | set <function> <high|low> | watch <ms> [--lines]\n"
        "       | words <device> <offset>[=<value>]... | timens <seconds> <command...>\n"
        "       | refuse <call>[,<call>...] <command...> | sink <path>\n",
        stderr));
    return 2;
}

// 32-bit words of a device mapped whole up to the last offset named: writes, then reads.
int words(const char* device, int count, char** items) {
    std::size_t end = 0;
    for (int i = 0; i < count; ++i) {
        end = std::max(end, static_cast<std::size_t>(std::strtoul(items[i], nullptr, 16)) + 4);
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (end + page - 1) / page * page;
    const int fd = open(device, O_RDWR | O_CLOEXEC);
    void* mapped =
        fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror(device);
        return 2;
    }
    close(fd);
    auto* word = static_cast<volatile std::uint32_t*>(mapped);
    std::string out;
    for (int i = 0; i < count; ++i) {
        char* rest = nullptr;
        const auto offset = static_cast<std::size_t>(std::strtoul(items[i], &rest, 16));
        if (*rest == '=') {
            word[offset / 4] = static_cast<std::uint32_t>(std::strtoul(rest + 1, nullptr, 16));
        }
        char text[48];
        static_cast<void>(std::snprintf(text, sizeof text, "%s%zx=%x", i == 0 ? "" : " ", offset,
                                        static_cast<unsigned>(word[offset / 4])));
        out += text;
    }
    report(out);
    return 0;
}

// The offset applies to the namespace's first process, so the command is a child.
int in_time_namespace(const char* seconds, char** command) {
    if (unshare(CLONE_NEWTIME) != 0) {
        std::perror("flarepin-observe: unshare(CLONE_NEWTIME)");
        return 2;
    }
    const std::string offsets = std::string("monotonic ") + seconds + " 0\n";
    const int fd = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (fd < 0 ||
        write(fd, offsets.data(), offsets.size()) != static_cast<ssize_t>(offsets.size())) {
        std::perror("flarepin-observe: /proc/self/timens_offsets");
        return 2;
    }
    close(fd);
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        std::perror("flarepin-observe: exec");
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The calls of the waits and clocks, by name, as this architecture numbers them.
struct system_call {
    const char* name;
    long number;
};
constexpr system_call known_calls[] = {
    {"clock_gettime", SYS_clock_gettime},
    {"clock_nanosleep", SYS_clock_nanosleep},
    {"futex", SYS_futex},
#ifdef SYS_clock_gettime64
    {"clock_gettime64", SYS_clock_gettime64},
#endif
#ifdef SYS_clock_nanosleep_time64
    {"clock_nanosleep_time64", SYS_clock_nanosleep_time64},
#endif
#ifdef SYS_futex_time64
    {"futex_time64", SYS_futex_time64},
#endif
};

int refusing(const char* names, char** command) {
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const std::string list = std::string(",") + names + ",";
    for (const auto& call : known_calls) {
        if (list.find(std::string(",") + call.name + ",") != std::string::npos) {
            program.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        }
    }
#ifdef SYS_futex_time64
    // The 32-bit futex call with a time: one whose fourth argument, the timeout's address for
    // a wait, is set. Last, since it loads an argument over the call's number.
    if (list.find(",futex_timed,") != std::string::npos) {
        program.insert(
            program.end(),
            {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_futex), 0, 3),
             BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + (3 * 8)),
             BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
             BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)});
    }
#endif
    if (program.size() == 1) {
        static_cast<void>(
            std::fprintf(stderr, "flarepin-observe: none of %s is a call here\n", names));
        return 2;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("flarepin-observe: seccomp");
        return 2;
    }
    execvp(command[0], command);
    std::perror("flarepin-observe: exec");
    return 127;
}

int sink(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        static_cast<void>(std::fprintf(stderr, "flarepin-observe: %s is too long\n", path));
        return 2;
    }
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    unlink(path);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("flarepin-observe: sink");
        return 2;
    }
    char datagram[4096];
    for (;;) {
        if (recv(fd, datagram, sizeof datagram, 0) < 0 && errno != EINTR) {
            std::perror("flarepin-observe: sink");
            return 2;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    if (std::strcmp(argv[1], "words") == 0 && argc >= 4) {
        return words(argv[2], argc - 3, argv + 3);
    }
    if (std::strcmp(argv[1], "timens") == 0 && argc >= 4) {
        return in_time_namespace(argv[2], argv + 3);
    }
    if (std::strcmp(argv[1], "sink") == 0 && argc == 3) {
        return sink(argv[2]);
    }
    if (std::strcmp(argv[1], "refuse") == 0 && argc >= 4) {
        return refusing(argv[2], argv + 3);
    }
    volatile std::uint32_t* regs = map_block();
    if (regs == nullptr) {
        return 2;
    }
    if (std::strcmp(argv[1], "state") == 0) {
        report(flarepin::observe::state_text(function_of(regs), level_of(regs)));
        return 0;
    }
    if (std::strcmp(argv[1], "set") == 0 && argc == 4) {
        unsigned code = 8;
        for (unsigned i = 0; i < 8; ++i) {
            if (std::strcmp(argv[2], functions[i]) == 0) {
                code = i;
            }
        }
        if (code == 8) {
            return usage();
        }
        regs[std::strcmp(argv[3], "high") == 0 ? gpset0 : gpclr0] = bit;
        regs[gpfsel0] = (regs[gpfsel0] & ~(7U << shift)) | (code << shift);
        return 0;
    }
    const bool with_lines = argc == 4 && std::strcmp(argv[3], "--lines") == 0;
    if (std::strcmp(argv[1], "watch") == 0 && (argc == 3 || with_lines)) {
        const long long end = now_ms() + std::strtoll(argv[2], nullptr, 10);
        flarepin::observe::watch_pin(
            [regs] {
                return flarepin::observe::pin_state{function_of(regs), level_of(regs)};
            },
            with_lines ? STDIN_FILENO : -1, end, now_ms, report);
        return 0;
    }
    return usage();
}
