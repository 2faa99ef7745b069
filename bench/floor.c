/* The floor of the benchmark: the system calls the job needs and nothing else. It maps the GPIO
 * block (a file on the host, /dev/mem on the emulated board), makes GPIO 2 an output, then for
 * ever writes "on", sets the pin, sleeps a second, writes "off", clears it, sleeps a second.
 * Under a notify socket (NOTIFY_SOCKET, a path), as the cheapest correct service: one socket
 * connected once, READY=1 after the first drive, and with WATCHDOG_USEC a keep-alive every so
 * many phases that half of it holds, all from its one thread.
 * No library, no checks. usage: floor <device or file> <offset> [timer slack in ns] */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static int notify = -1;
static unsigned long every, phase;

static void tell(const char *state) {
    send(notify, state, strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL);
}

static void switched(void) {
    if (notify < 0)
        return;
    if (phase++ == 0)
        tell("READY=1");
    else if (every != 0 && phase % every == 0)
        tell("WATCHDOG=1");
}

int main(int argc, char **argv) {
    if (argc > 3)
        prctl(PR_SET_TIMERSLACK, strtoul(argv[3], 0, 0), 0, 0, 0);
    const char *name = getenv("NOTIFY_SOCKET");
    if (name != 0 && name[0] == '/') {
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        strncpy(address.sun_path, name, sizeof address.sun_path - 1);
        notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        connect(notify, (const struct sockaddr *)&address, sizeof address);
        const char *usec = getenv("WATCHDOG_USEC");
        every = usec != 0 ? strtoul(usec, 0, 10) / 2 / 1000000 : 0;
        if (usec != 0 && every == 0)
            every = 1;
    }
    int fd = open(argv[1], O_RDWR | O_SYNC);
    volatile uint32_t *regs = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                   (off_t)strtoull(argv[2], 0, 0));
    close(fd);
    regs[0] = (regs[0] & ~(7u << 6)) | (1u << 6);
    const struct timespec second = {1, 0};
    for (;;) {
        write(1, "on\n", 3);
        regs[0x1c / 4] = 1u << 2;
        switched();
        nanosleep(&second, 0);
        write(1, "off\n", 4);
        regs[0x28 / 4] = 1u << 2;
        switched();
        nanosleep(&second, 0);
    }
}
