# shellcheck shell=sh
# The shipped binaries of every build on a kernel with 16 KiB pages, as 64-bit Raspberry Pi OS
# boots a Pi 5 (helpers.sh comes first): QEMU's virt machine with a Cortex-A76 and Debian's
# arm64-16k kernel. The arm64 build is in /bin, the others under /builds. Off a Pi each ends with
# the board diagnostic; in a root whose device tree names a Pi 5, over the gpiomem stand-in
# mapping memory as /dev/gpiomem0, each runs and leaves RP1's writes in that memory.
page=$(awk '/KernelPageSize/ { print $2; exit }' /proc/self/smaps)
echo "# $(uname -r), pages of $page kB"
insmod /gpiomem.ko memory=1 size=0x30000 name=gpiomem0
root=/tmp/pi5
mkdir -p "$root/proc/device-tree" "$root/dev" "$root/bin"
printf 'raspberrypi,5-model-b\0brcm,bcm2712\0' >"$root/proc/device-tree/compatible"
device=$(cat /sys/class/misc/gpiomem0/dev)
mknod "$root/dev/gpiomem0" c "${device%:*}" "${device#*:}"

# GPIO 2 of RP1 in the window: CTRL, pad, RIO_OE, RIO_OUT's and RIO_OE's set and clear aliases.
# Before each run it is I2C1's SDA (a3), its pad with output disabled, no alias written. The
# window is memory, not RP1: a write to an alias stays in the alias's word and never reaches the
# register, so RIO_OE holds the pin's bit from the start (an I2C pin may keep it: the function
# decides), and each program finds its output enabled there at every switch, as on RP1.
rp1=/dev/gpiomem0
offsets="14 2000c 10004 12000 13000 12004 13004"
as_i2c() { flarepin-observe words $rp1 14=3 2000c=96 10004=4 12000=0 13000=0 12004=0 13004=0 >/dev/null; }
expect_words() { # <expected "offset=value" list>
    got=$(flarepin-observe words $rp1 $offsets)
    echo "RP1 window: $got"
    [ "$got" = "$1" ] || fail "expected $1"
}

off_a_pi() { # <build dir>
    for program in flarepin-loop flarepin-bg; do
        expect_failure "$1/$program" "thread 'main' failed (unknown board)" || return 1
    done
    sed -n 2p /tmp/err
}

# SYS_RIO without overrides, the pad's input on and output no longer disabled, output enabled
# through RIO_OE's set alias, and the level through RIO_OUT's set and clear aliases.
runs_on_rp1() { # <program> <build dir>
    cp "$2/$1" "$root/bin/"
    as_i2c
    chroot "$root" "/bin/$1" >/tmp/out 2>/tmp/err &
    program=$!
    sleep 2.5
    kill "$program"
    wait "$program" 2>/dev/null
    expect_empty /tmp/err "standard error" || return 1
    if [ "$1" = flarepin-loop ]; then
        [ "$(head -n 2 /tmp/out | tr '\n' ' ')" = "on off " ] || fail "standard output: $(cat /tmp/out)" ||
            return 1
    fi
    expect_words "14=5 2000c=56 10004=4 12000=4 13000=4 12004=4 13004=0"
}

# After a failure the former CTRL and pad are back, and output enable set again as it was found.
loop_gives_back() { # <build dir>
    cp "$1/flarepin-loop" "$root/bin/"
    as_i2c
    { chroot "$root" /bin/flarepin-loop 2>/tmp/err; echo $? >/tmp/status; } | head -n 1 >/tmp/out
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "failed printing to stdout: Broken pipe" || return 1
    expect_words "14=3 2000c=96 10004=4 12000=4 13000=4 12004=4 13004=0"
}

# The pin made an input (as the kernel does, below) half a second after the loop's first line,
# and the reader gone: the loop fails at its second line, with no switch since the take, and the
# release finds the pin an input and leaves it so, writing nothing back.
loop_released_after_an_unseen_take() { # <build dir>
    cp "$1/flarepin-loop" "$root/bin/"
    as_i2c
    { chroot "$root" /bin/flarepin-loop 2>/tmp/err; echo $? >/tmp/status; } | {
        read -r line
        echo "$line" >/tmp/out
        sleep 0.5
        flarepin-observe words $rp1 12000=0 13000=0 12004=0 13004=4 10004=0 2000c=56 14=5 >/dev/null
    }
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "failed printing to stdout: Broken pipe" || return 1
    expect_words "14=5 2000c=56 10004=0 12000=0 13000=0 12004=0 13004=4"
}

# Another owner takes the pin 2.5 s into a run, writing what RP1's would (the alias words cleared
# first, so that any write of the program after the take shows):
#   input   the kernel's rp1_gpio_direction_input, which libgpiod and pinctrl's "set 2 ip" match:
#           RIO_OE's clear alias (its effect on RIO_OE written too, the window being memory), the
#           pad's input on and output not disabled, CTRL SYS_RIO without overrides
#   pad     the pad's output disabled, the kernel's output-enable setting off
#   oeover  CTRL's OEOVER forcing the output off
# The next switch, at 3 s, sees it: the program ends with 101 (pin taken), saying what it found,
# from the thread that switched, and neither drives nor writes back anything: the pin stays so.
taken_on_rp1() { # <program> <thread> <build dir> <way>
    cp "$3/$1" "$root/bin/"
    as_i2c
    rm -f /tmp/status
    { chroot "$root" "/bin/$1" >/tmp/out 2>/tmp/err; echo $? >/tmp/status; } &
    sleep 2.5
    clear="12000=0 13000=0 12004=0 13004=0"
    case $4 in
    input) words="$clear 13004=4 10004=0 2000c=56 14=5" after="14=5 2000c=56 10004=0 12000=0 13000=0 12004=0 13004=4"
        found="been made an input (output enable cleared)" ;;
    pad) words="$clear 2000c=d6" after="14=5 2000c=d6 10004=4 12000=0 13000=0 12004=0 13004=0"
        found="had its pad's output disabled" ;;
    oeover) words="$clear 14=8005" after="14=8005 2000c=56 10004=4 12000=0 13000=0 12004=0 13004=0"
        found="had its output forced off by OEOVER" ;;
    esac
    # shellcheck disable=SC2086 # one word per register
    flarepin-observe words $rp1 $words >/dev/null
    poll test -s /tmp/status || { kill "$(pidof "$1")"; fail "$1 went on after the pin was taken"; return 1; }
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    if [ "$1" = flarepin-loop ]; then
        [ "$(tr '\n' ' ' </tmp/out)" = "on off on off " ] ||
            fail "not at the next switch: standard output $(cat /tmp/out)" || return 1
    fi
    expect_text /tmp/err "thread '$2' failed (pin taken) at flarepin/src/gpio/rp1.cpp:" &&
        expect_text /tmp/err "GPIO 2 is no longer an output: it has $found, so the LED" &&
        expect_words "$after"
}

for build in arm64:/bin armhf:/builds/armhf armv6:/builds/armv6; do
    name=${build%%:*} dir=${build#*:}
    case_ "$name: off a Raspberry Pi, the board diagnostic and 101" off_a_pi "$dir"
    case_ "$name: flarepin-loop on a Pi 5's RP1 window, its writes in place" runs_on_rp1 flarepin-loop "$dir"
    case_ "$name: flarepin-bg on a Pi 5's RP1 window, its writes in place" runs_on_rp1 flarepin-bg "$dir"
    case_ "$name: flarepin-loop's reader goes away: 101, CTRL and pad back" loop_gives_back "$dir"
    case_ "$name: flarepin-loop, GPIO 2 made an input (RIO_OE cleared) after its last switch, then its reader gone: 101, left an input" loop_released_after_an_unseen_take "$dir"
    case_ "$name: flarepin-loop, GPIO 2 made an input (RIO_OE cleared): 101, left an input" taken_on_rp1 flarepin-loop main "$dir" input
    case_ "$name: flarepin-bg, GPIO 2 made an input (RIO_OE cleared): 101 from its thread, left an input" taken_on_rp1 flarepin-bg "<unnamed>" "$dir" input
done
# The other takings, the same code in every build: on the arm64 one.
case_ "arm64: flarepin-loop, GPIO 2's pad output disabled: 101, left so" taken_on_rp1 flarepin-loop main /bin pad
case_ "arm64: flarepin-bg, GPIO 2's output forced off by OEOVER: 101 from its thread, left so" taken_on_rp1 flarepin-bg "<unnamed>" /bin oeover
finish
