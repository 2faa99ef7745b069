/* The floor of the benchmark: the system calls the job needs and nothing else. It maps the GPIO
 * block (a file on the host, /dev/mem on the emulated board), makes GPIO 2 an output, then for
 * ever writes "on", sets the pin, sleeps a second, writes "off", clears it, sleeps a second.
 * No library, no checks. usage: floor <device or file> <offset> [timer slack in ns] */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc > 3)
        prctl(PR_SET_TIMERSLACK, strtoul(argv[3], 0, 0), 0, 0, 0);
    int fd = open(argv[1], O_RDWR | O_SYNC);
    volatile uint32_t *regs = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                   (off_t)strtoull(argv[2], 0, 0));
    close(fd);
    regs[0] = (regs[0] & ~(7u << 6)) | (1u << 6);
    const struct timespec second = {1, 0};
    for (;;) {
        write(1, "on\n", 3);
        regs[0x1c / 4] = 1u << 2;
        nanosleep(&second, 0);
        write(1, "off\n", 4);
        regs[0x28 / 4] = 1u << 2;
        nanosleep(&second, 0);
    }
}
