# shellcheck shell=sh
# The benchmark's part on the emulated board (busybox sh, run as root by its init), for our
# programs, the floor and the peers a user would pick instead: a shell loop over sysfs, a shell
# loop around libgpiod's gpioset and a Python loop over libgpiod's binding. Prints "BENCH" lines:
#   BENCH <name> steady rss_kib <n> vmsize_kib <n> faults <n> cpu_us_per_min <n> phases_ms <n...>
#   BENCH <name> startup_us <n>
#   BENCH <name> syscalls <n>
# flarepin-bg-notify is flarepin-bg under a notify socket and watchdog, as systemd starts it, and
# floor-notify the floor so.
# The board runs on the clock of instructions executed (the board's FLAREPIN_CLOCK=instructions),
# so that processor times are what the programs executed, whatever the host's load. A steady run
# settles for 4 s, while flarepin-observe watches the pin's phases for 10 s, then measures
# processor time over BENCH_SECONDS with nothing else running. Start-up is the processor time
# from the fork to the first wait, when the first drive is done: what a start costs, which on the
# idle board is also how long it takes. It is measured in each steady run and BENCH_STARTS times
# more for our programs and the floor, whose figures are close. /dev/gpiomem is there, as on
# Raspberry Pi OS, and the floor maps it too. BENCH_PEERS=0 measures ours and the floor only, and
# counts no system calls (the peers' armhf packages, strace among them, come with the armhf
# build's run).
runs=${BENCH_RUNS:-3}
with_peers=${BENCH_PEERS:-1}
seconds=${BENCH_SECONDS:-60}
starts=${BENCH_STARTS:-8}
settle=4 watched=10
first_wait=0.5 # every program here has made its first drive and waits by then
# All on the first CPU: on the counted clock QEMU runs one vCPU at a time, and a program's time
# would take in whatever another vCPU executed while it ran.
taskset -p 1 $$ >/dev/null
insmod /gpiomem.ko base="$FLAREPIN_GPIO_BASE"
# The kernel's random generator ready first, as on a booted system, where systemd seeds it and the
# SoC's generator feeds it: until then the kernel's work for each wake costs some four times as
# much, and for each start half as much again.
head -c 1 /dev/random >/dev/null

peers() {
# GPIO 2 by the kernel's numbers: its sysfs number and the character device of its chip.
chip=$(for c in /sys/class/gpio/gpiochip*; do
    [ "$(cat "$c/label")" = pinctrl-bcm2835 ] && cat "$c/base"
done)
gpio=$((chip + 2))
cdev=$(gpiodetect | awk '/\[pinctrl-bcm2835\]/ { print $1 }')

cat >/bin/shell-peer <<PEER
#!/bin/sh
echo $gpio > /sys/class/gpio/export 2>/dev/null
echo out > /sys/class/gpio/gpio$gpio/direction
while :; do
    echo on; echo 1 > /sys/class/gpio/gpio$gpio/value; sleep 1
    echo off; echo 0 > /sys/class/gpio/gpio$gpio/value; sleep 1
done
PEER
# gpioset 1.6 lets the line go when it ends; --mode=time holds it for the phase.
cat >/bin/gpioset-peer <<PEER
#!/bin/sh
while :; do
    echo on; gpioset --mode=time --sec=1 $cdev 2=1
    echo off; gpioset --mode=time --sec=1 $cdev 2=0
done
PEER
cat >/bin/python-peer <<PEER
import time
import gpiod

line = gpiod.Chip("$cdev").get_line(2)
line.request(consumer="python-peer", type=gpiod.LINE_REQ_DIR_OUT)
while True:
    print("on", flush=True)
    line.set_value(1)
    time.sleep(1)
    print("off", flush=True)
    line.set_value(0)
    time.sleep(1)
PEER
chmod +x /bin/shell-peer /bin/gpioset-peer
}
[ "$with_peers" = 1 ] && peers
mkdir -p /run
flarepin-observe sink /run/notify &

reset_pin() {
    flarepin-observe set input low
    if [ -n "${gpio:-}" ] && [ -d /sys/class/gpio/gpio$gpio ]; then echo $gpio >/sys/class/gpio/unexport; fi
}

# Processor time in microseconds: each thread's to the nanosecond from schedstat, and that of
# the children reaped (a shell's sleep and gpioset), in ticks of 10 ms.
cpu_us() {
    children=$(awk '{ print ($16 + $17) * 10000 }' "/proc/$1/stat")
    cat /proc/"$1"/task/*/schedstat | awk -v c="$children" '{ t += $1 } END { printf "%d\n", t / 1000 + c }'
}

kill_named() { # <command name>: a program that is not this shell's child
    for d in /proc/[0-9]*; do
        [ "$(cat "$d/comm" 2>/dev/null)" = "$1" ] && kill "${d#/proc/}"
    done
}

start() { # <command...>: the program as $program, and its start-up once it waits
    "$@" >/dev/null &
    program=$!
    sleep $first_wait
    startup=$(cpu_us $program)
}

# Ends the program and its children, such as a shell's sleep or a gpioset that holds the line:
# stopped first, so that it starts no more.
stop_program() {
    kill -STOP $program
    for d in /proc/[0-9]*; do
        [ "$(awk '{ print $4 }' "$d/stat" 2>/dev/null)" = "$program" ] && kill "${d#/proc/}"
    done
    kill $program
    kill -CONT $program
    wait $program 2>/dev/null
}

steady() { # <name> <command...>
    name=$1
    shift
    reset_pin
    : >/tmp/watch
    flarepin-observe watch $(((watched + 1) * 1000)) >/tmp/watch &
    watcher=$!
    while [ ! -s /tmp/watch ]; do sleep 0.01; done
    start "$@"
    sleep $settle
    rss=$(awk '/^Rss:/ { print $2 }' /proc/$program/smaps_rollup)
    vmsize=$(awk '/^VmSize:/ { print $2 }' /proc/$program/status)
    faults=$(awk '{ print $10 }' /proc/$program/stat)
    # The watcher wakes every millisecond: beside it the processor never idles for long, which
    # makes a wake cheaper than on an idle board, and now and then its wake is counted as the
    # program's.
    wait $watcher
    before=$(cpu_us $program)
    sleep "$seconds"
    after=$(cpu_us $program)
    stop_program
    phases=$(awk '
        { split($3, a, "="); if (seen && a[2] != last && $2 == "function=output") { if (t) d = d " " $1 - t; t = $1 } seen = 1; last = a[2] }
        END { print d }' /tmp/watch)
    echo "BENCH $name steady rss_kib $rss vmsize_kib $vmsize faults $faults" \
        "cpu_us_per_min $(((after - before) * 60 / seconds)) phases_ms $phases"
    echo "BENCH $name startup_us $startup"
}

startup() { # <name> <command...>
    name=$1
    shift
    reset_pin
    start "$@"
    stop_program
    echo "BENCH $name startup_us $startup"
}

# System calls from exec to the first wait, the start-up's work in the kernel. Single-threaded
# programs only: strace -f stalls on this emulated board.
syscalls() { # <name> <command...>
    name=$1
    shift
    reset_pin
    strace -o /tmp/trace "$@" >/dev/null &
    tracer=$!
    sleep 3
    kill_named "$1" # and the tracer ends with it
    wait $tracer 2>/dev/null
    echo "BENCH $name syscalls $(awk '/^clock_nanosleep/ { print NR - 1; exit }' /tmp/trace)"
}

echo "BENCH machine $(uname -r) $(grep -c ^processor /proc/cpuinfo) CPUs, $(tr '\0' ' ' </proc/device-tree/model)"
i=1
while [ $i -le "$runs" ]; do
    steady flarepin-loop flarepin-loop
    steady flarepin-bg flarepin-bg
    # As systemd starts it under the shipped unit's WatchdogSec=5s: readiness, then a keep-alive
    # every half of the watchdog's time, to a socket that takes them; beside the floor that does
    # the same from its one thread.
    steady flarepin-bg-notify env NOTIFY_SOCKET=/run/notify WATCHDOG_USEC=5000000 flarepin-bg
    steady floor floor /dev/gpiomem 0
    steady floor-notify env NOTIFY_SOCKET=/run/notify WATCHDOG_USEC=5000000 floor /dev/gpiomem 0
    if [ "$with_peers" = 1 ]; then
        steady shell shell-peer
        steady gpioset gpioset-peer
        steady python python3 /bin/python-peer
    fi
    i=$((i + 1))
done
i=1
while [ $i -le "$starts" ]; do
    startup flarepin-loop flarepin-loop
    startup flarepin-bg flarepin-bg
    startup floor floor /dev/gpiomem 0
    i=$((i + 1))
done
if [ "$with_peers" = 1 ]; then  # strace comes with the peers
    syscalls flarepin-loop flarepin-loop
    syscalls floor floor /dev/gpiomem 0
fi
