# shellcheck shell=sh
# The kernel's own GPIO driver as the other owner (helpers.sh comes first): libgpiod's gpioget
# and gpioset, Debian's gpiod, request GPIO 2 through pinctrl-bcm2835 on QEMU's GPIO model while
# a program runs. The kernel makes the pin an input for gpioget, an output for gpioset, and an
# input again when either lets the line go. On the BCM2835 family an input is a function of its
# own, so the program's next switch after it sees the input: 101, (pin taken), the pin left an
# input. While gpioset holds the line the pin is an output, as the program's is: both write the
# one latch, and nothing tells the program.
load_gpiomem
cdev=$(gpiodetect | awk '/\[pinctrl-bcm2835\]/ { print $1 }')
echo "# GPIO 2 on $cdev: $(gpioinfo "$cdev" | sed -n 's/^[[:space:]]*line[[:space:]]*2:/line 2:/p')"

# <gpiod command...> run 2.5 s into a run of <program>: it ends with 101 at its next switch, its
# diagnostic from <thread> naming the input, and the pin is left an input.
taken_by_libgpiod() { # <program> <thread> <gpiod command...>
    program=$1 thread=$2
    shift 2
    flarepin-observe set alt0 low
    rm -f /tmp/status
    { "$program" >/tmp/out 2>/tmp/err; echo $? >/tmp/status; } &
    sleep 2.5
    "$@" >/tmp/gpiod-out 2>&1 || { cat /tmp/gpiod-out; kill "$(pidof "$program")"; fail "$* failed"; return 1; }
    poll test -s /tmp/status || { kill "$(pidof "$program")"; fail "$program went on after $*"; return 1; }
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "thread '$thread' failed (pin taken) at flarepin/src/gpio/bcm2835.cpp:" &&
        expect_text /tmp/err "GPIO 2 is no longer an output: it has been set to input, so the LED" &&
        expect_function input
}

# gpioset holds the line for 2 s (--mode=time): the pin an output meanwhile, the program goes on
# switching it; when gpioset lets go the kernel makes it an input, and the program's next switch
# sees it.
held_by_gpioset() { # <program> <thread>
    flarepin-observe set alt0 low
    rm -f /tmp/status
    { "$1" >/tmp/out 2>/tmp/err; echo $? >/tmp/status; } &
    sleep 2.5
    gpioset --mode=time --sec=2 "$cdev" 2=1 &
    setter=$!
    sleep 1
    expect_function output || { kill "$setter" "$(pidof "$1")"; return 1; }
    [ ! -s /tmp/status ] || fail "$1 ended while gpioset held the line: $(cat /tmp/err)" || return 1
    wait "$setter" || fail "gpioset failed" || return 1
    poll test -s /tmp/status || { kill "$(pidof "$1")"; fail "$1 went on after gpioset let go"; return 1; }
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "thread '$2' failed (pin taken) at flarepin/src/gpio/bcm2835.cpp:" &&
        expect_text /tmp/err "GPIO 2 is no longer an output: it has been set to input, so the LED" &&
        expect_function input
}

case_ "flarepin-loop: gpioget reads GPIO 2 (an input): 101 at the next switch, left an input" taken_by_libgpiod flarepin-loop main gpioget "$cdev" 2
case_ "flarepin-bg: gpioget reads GPIO 2 (an input): 101 from its thread, left an input" taken_by_libgpiod flarepin-bg "<unnamed>" gpioget "$cdev" 2
case_ "flarepin-loop: gpioset holds GPIO 2 for 2 s: goes on, then 101 once it lets go, left an input" held_by_gpioset flarepin-loop main
case_ "flarepin-bg: gpioset holds GPIO 2 for 2 s: goes on, then 101 once it lets go, left an input" held_by_gpioset flarepin-bg "<unnamed>"
finish
