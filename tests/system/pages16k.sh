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

# GPIO 2 of RP1 in the window: CTRL, pad, RIO_OUT's and RIO_OE's set and clear aliases. Before
# each run it is I2C1's SDA (a3), its pad with output disabled, no alias written.
rp1=/dev/gpiomem0
offsets="14 2000c 12000 13000 12004 13004"
as_i2c() { flarepin-observe words $rp1 14=3 2000c=96 12000=0 13000=0 12004=0 13004=0 >/dev/null; }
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
    expect_words "14=5 2000c=56 12000=4 13000=4 12004=4 13004=0"
}

# After a failure the former CTRL and pad are back, and output enable cleared again.
loop_gives_back() { # <build dir>
    cp "$1/flarepin-loop" "$root/bin/"
    as_i2c
    { chroot "$root" /bin/flarepin-loop 2>/tmp/err; echo $? >/tmp/status; } | head -n 1 >/tmp/out
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "failed printing to stdout: Broken pipe" || return 1
    expect_words "14=3 2000c=96 12000=4 13000=4 12004=4 13004=4"
}

for build in arm64:/bin armhf:/builds/armhf armv6:/builds/armv6; do
    name=${build%%:*} dir=${build#*:}
    case_ "$name: off a Raspberry Pi, the board diagnostic and 101" off_a_pi "$dir"
    case_ "$name: flarepin-loop on a Pi 5's RP1 window, its writes in place" runs_on_rp1 flarepin-loop "$dir"
    case_ "$name: flarepin-bg on a Pi 5's RP1 window, its writes in place" runs_on_rp1 flarepin-bg "$dir"
    case_ "$name: flarepin-loop's reader goes away: 101, CTRL and pad back" loop_gives_back "$dir"
done
finish
