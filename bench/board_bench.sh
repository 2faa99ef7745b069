# The benchmark's part on the emulated board (busybox sh, run as root by its init). For each
# program: the time from starting it to its making GPIO 2 an output and first driving it, its
# resident memory, and the pin's phases as flarepin-observe sees them. Prints "BENCH" lines.
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-7}

# The shell peer: GPIO 2 through the kernel's sysfs interface.
chip=$(for c in /sys/class/gpio/gpiochip*; do
    [ "$(cat "$c/label")" = pinctrl-bcm2835 ] && cat "$c/base"
done)
gpio=$((chip + 2))
cat >/bin/shell-peer <<PEER
#!/bin/sh
echo $gpio > /sys/class/gpio/export 2>/dev/null
echo out > /sys/class/gpio/gpio$gpio/direction
while :; do
    echo on; echo 1 > /sys/class/gpio/gpio$gpio/value; sleep 1
    echo off; echo 0 > /sys/class/gpio/gpio$gpio/value; sleep 1
done
PEER
chmod +x /bin/shell-peer

measure() { # <name> <command...>
    name=$1
    shift
    flarepin-observe set input low
    [ -d /sys/class/gpio/gpio$gpio ] && echo $gpio > /sys/class/gpio/unexport
    : >/tmp/watch
    flarepin-observe watch $((seconds * 1000 + 500)) >/tmp/watch &
    watcher=$!
    while [ ! -s /tmp/watch ]; do sleep 0.01; done
    start=$(flarepin-observe now)
    "$@" >/dev/null &
    program=$!
    sleep 3
    # Settled by now: start-up is over and the program only waits.
    rss=$(awk '/^Rss:/ { print $2 }' /proc/$program/smaps_rollup)
    sleep $((seconds - 3))
    kill $program
    wait $program 2>/dev/null
    wait $watcher
    echo "BENCH $name rss_kib $rss"
    # Start-up: from the start to the first level the program drives while the pin is an output.
    awk -v start="$start" -v name="$name" '
        $2 == "function=output" && !first { first = $1; print "BENCH " name " startup_ms " first - start }
        { split($3, a, "="); if (seen && a[2] != last && $2 == "function=output") { if (t) d = d " " $1 - t; t = $1 } seen = 1; last = a[2] }
        END { print "BENCH " name " phases_ms" d }' /tmp/watch
}

echo "BENCH machine $(uname -r) $(nproc) CPUs, $(tr '\0' ' ' </proc/device-tree/model)"
i=1
while [ $i -le "$runs" ]; do
    measure flarepin-loop flarepin-loop
    measure flarepin-bg flarepin-bg
    measure floor floor /dev/mem "$FLAREPIN_GPIO_BASE"
    measure shell shell-peer
    i=$((i + 1))
done
