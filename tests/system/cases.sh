# shellcheck shell=sh
# The system tests of the emulated board's real binaries (helpers.sh comes first).

changes() { [ "$(awk 'NR > 1 && $3 != last { n++ } { last = $3 } END { print n + 0 }' /tmp/watch)" -ge "$1" ]; }




# Runs <command> in the background while the pin is watched, until <condition> holds (lines N:
# standard output has N lines; changes N: the pin's level changed N times) or 15 s have passed,
# then kills it. Standard output and error go to /tmp/out and /tmp/err, the pin's timeline to
# /tmp/watch.
watched() { # <condition> <N> <command...>
    condition=$1 count=$2
    shift 2
    : >/tmp/watch  # emptied here: the watcher's own redirection may come late
    flarepin-observe watch 20000 >/tmp/watch &
    watcher=$!
    # The program starts once the pin's state before it is on record.
    poll test -s /tmp/watch
    : >/tmp/out
    "$@" >/tmp/out 2>/tmp/err &
    program=$!
    poll "$condition" "$count"
    if ! kill -0 "$program" 2>/dev/null; then
        kill "$watcher"
        echo "the program ended early:"
        cat /tmp/err
        return 1
    fi
    kill "$program"
    wait "$program" 2>/dev/null
    kill "$watcher"
    wait "$watcher" 2>/dev/null
    "$condition" "$count" || fail "no $condition $count within 15 s"
}

loop_announces_and_blinks() {
    flarepin-observe set input low
    watched lines 5 flarepin-loop || return 1
    expect_lines "on off on off on" || return 1
    expect_empty /tmp/err "standard error" && rhythm /tmp/watch 4 high
}

loop_started_high() {
    flarepin-observe set output high
    watched lines 5 flarepin-loop || return 1
    expect_lines "on off on off" || return 1
    # Lit from the start, dark after a second. The first switch on's instant low, where the
    # observer catches it, is no phase: it is dropped when it lasts under 50 ms.
    head -n 1 /tmp/watch | grep -q 'function=output level=high' || fail "$(cat /tmp/watch)" ||
        return 1
    awk 'NR == 2 && $3 == "level=low" { held = $0; t = $1; next }
         NR == 3 && held != "" { if ($3 == "level=high" && $1 - t < 50) { print "instant low of the first switch on seen" > "/dev/stderr"; held = ""; next }
                                 print held }
         { print }' /tmp/watch >/tmp/phases
    rhythm /tmp/phases 3 low
}

loop_with_stdout_closed() {
    flarepin-observe set input low
    watched changes 4 sh -c 'exec flarepin-loop >&-' || return 1
    expect_empty /tmp/err "standard error" && rhythm /tmp/watch 3 high
}

loop_reader_gone() {
    flarepin-observe set alt0 low
    { flarepin-loop 2>/tmp/err; echo $? >/tmp/status; } | head -n 1 >/tmp/out
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_lines "on" || return 1
    # It fails on writing "off", before switching: the LED was lit, and ALT0 is back.
    expect_text /tmp/err "failed printing to stdout: Broken pipe (os error 32)" &&
        expect_state alt0 high
}

loop_user_without_gpiomem() {
    expect_failure "su guest -c 'exec flarepin-loop'" \
        "(permission denied)" "cannot open /dev/mem: Permission denied (os error 13)"
}

loop_killed_while_lit() {
    flarepin-observe set input low
    flarepin-loop >/dev/null &
    program=$!
    poll state_is output high
    kill "$program"
    wait "$program" 2>/dev/null
    expect_state output high
}

bg_blinks_silently() {
    flarepin-observe set input low
    watched changes 5 flarepin-bg || return 1
    expect_empty /tmp/out "standard output" && expect_empty /tmp/err "standard error" &&
        rhythm /tmp/watch 4 high
}

# One process for user pi, which its shell already is: the thread can't start.
# Seccomp filters like a container's or a unit's that are older than the calls they refuse
# (EPERM): a wait or a clock reading refused ends the program with the call named and the pin
# given back, never a spin or an abort. timeout ends a program that would spin.
refused() { # <calls> <program>
    timeout 10 flarepin-observe refuse "$1" "$2" >/tmp/out 2>/tmp/err
    status=$?
    [ "$status" = 101 ] || { fail "exit status $status:"; head -c 200 /tmp/out; cat /tmp/err; return 1; }
}

# The hint names the call as the filter sees it: a 32-bit binary's C library makes the 64-bit
# time call, and the hint says what refuses it on an older runtime.
refused_hint() { # <program> <call> <its time64 twin>
    if [ "$(od -An -j4 -N1 -tu1 "/bin/$1" | tr -d ' ')" = 1 ]; then
        expect_line /tmp/err 3 "hint: a seccomp filter (a container's or a systemd unit's) refuses $3: allow it in that filter; on a 32-bit system, a runtime older than the 64-bit time calls (clock_gettime64, clock_nanosleep_time64, futex_time64) refuses them all: update it"
    else
        expect_line /tmp/err 3 "hint: a seccomp filter (a container's or a systemd unit's) refuses $2: allow it in that filter"
    fi
}

sleep_refused() {
    flarepin-observe set alt0 low
    refused clock_nanosleep,clock_nanosleep_time64 flarepin-loop || return 1
    [ "$(cat /tmp/out)" = on ] || fail "standard output was '$(head -c 100 /tmp/out)'" || return 1
    expect_line /tmp/err 2 "cannot wait: clock_nanosleep() failed: Operation not permitted (os error 1)" &&
        refused_hint flarepin-loop clock_nanosleep clock_nanosleep_time64 && expect_state alt0 high
}

# Without futex the C library would abort at the blink thread's first wait: the program ends at
# its start instead, the pin untouched.
futex_refused() {
    flarepin-observe set alt0 low
    refused futex,futex_time64 flarepin-bg || return 1
    expect_line /tmp/err 2 "cannot wait: futex() failed: Operation not permitted (os error 1)" &&
        expect_line /tmp/err 3 "hint: a seccomp filter (a container's or a systemd unit's) refuses futex: allow it in that filter" &&
        expect_state alt0 low
}

# On a 32-bit system the start's probe makes the futex call that takes no time, and the blink
# thread's first wait, with its deadline, futex_time64: refused alone, that wait fails on the
# blink thread, which names futex_time64 as the filter sees it and gives the pin back.
futex_time64_refused() {
    flarepin-observe set alt0 low
    refused futex_time64 flarepin-bg || return 1
    expect_text /tmp/err "thread '<unnamed>' failed (os error) at flarepin/src/base/wait.cpp:" &&
        expect_line /tmp/err 2 "cannot wait: futex() failed: Operation not permitted (os error 1)" &&
        refused_hint flarepin-bg futex futex_time64 && expect_state alt0 high
}

# The blink thread's first wait reads the clock for its deadline after lighting the LED.
clock_refused() {
    flarepin-observe set alt0 low
    refused clock_gettime,clock_gettime64 flarepin-bg || return 1
    expect_text /tmp/err "thread '<unnamed>' failed (os error) at flarepin/src/base/wait.cpp:" &&
        expect_line /tmp/err 2 "cannot read the clock: clock_gettime() failed: Operation not permitted (os error 1)" &&
        refused_hint flarepin-bg clock_gettime clock_gettime64 && expect_state alt0 high
}

bg_thread_cannot_start() {
    flarepin-observe set alt0 low
    expect_failure "su pi -c 'ulimit -u 1 && exec flarepin-bg'" || return 1
    expect_line /tmp/err 2 "failed to spawn thread: Resource temporarily unavailable (os error 11)" &&
        expect_state alt0 low
}

stdout_read_only() {
    flarepin-observe set alt0 low
    expect_failure "exec flarepin-loop 1</etc/passwd" "thread 'main' failed (output failed)" || return 1
    expect_line /tmp/err 2 "failed printing to stdout: Bad file descriptor (os error 9)" &&
        expect_state alt0 low
}

# A root like a minimal container's: the device tree, /dev/mem, and no /dev/null, then a plain
# file there. Closed standard input and output must neither end the program nor send its lines
# anywhere.
closed_without_dev_null() {
    root=/tmp/container
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/dev" "$root/proc/device-tree/soc"
    cp /bin/flarepin-loop "$root/bin/"
    cp /proc/device-tree/compatible "$root/proc/device-tree/"
    cp /proc/device-tree/soc/ranges "$root/proc/device-tree/soc/"
    mknod "$root/dev/mem" c 1 1
    flarepin-observe set input low
    watched changes 3 sh -c "exec chroot $root /bin/flarepin-loop <&- >&-" || return 1
    expect_empty /tmp/err "standard error" && rhythm /tmp/watch 2 high || return 1
    : >"$root/dev/null"
    flarepin-observe set input low
    watched changes 3 sh -c "exec chroot $root /bin/flarepin-loop <&- >&-" || return 1
    expect_empty /tmp/err "standard error" && expect_empty "$root/dev/null" "the plain /dev/null" ||
        return 1
    # Standard error closed too, and a failure to report (no /dev/mem): the diagnostic goes
    # nowhere, the plain /dev/null least of all, and the status tells.
    rm "$root/dev/mem"
    sh -c "exec chroot $root /bin/flarepin-loop <&- >&- 2>&-"
    status=$?
    [ "$status" = 101 ] || fail "exit status $status without /dev/mem" || return 1
    expect_empty "$root/dev/null" "the plain /dev/null"
}

gpiomem_plain_file() {
    flarepin-observe set alt0 low
    # A page, as the registers would be, then empty.
    for size in 4096 0; do
        head -c "$size" /dev/zero >/dev/gpiomem
        for program in flarepin-loop flarepin-bg; do
            expect_failure "$program" "thread 'main' failed (not a device)" ||
                { rm -f /dev/gpiomem; return 1; }
            expect_line /tmp/err 2 "/dev/gpiomem is a regular file, not a character device" ||
                { rm -f /dev/gpiomem; return 1; }
        done
    done
    rm -f /dev/gpiomem
    expect_state alt0 low
}

descriptor_limit() {
    expect_failure "ulimit -n 3 && exec flarepin-loop" "thread 'main' failed (os error)" &&
        expect_line /tmp/err 2 \
            "cannot read /proc/device-tree/compatible: Too many open files (os error 24)"
}

file_size_limit() {
    flarepin-observe set alt0 low
    # Standard output is a file at the limit; standard error, under it, takes the diagnostic.
    head -c 8192 /dev/zero >/tmp/big
    expect_failure "ulimit -f 8 && exec flarepin-loop >>/tmp/big" \
        "thread 'main' failed (output failed)" || return 1
    expect_line /tmp/err 2 "failed printing to stdout: File too large (os error 27)" &&
        expect_state alt0 low
}

# The loop's address space is enough for bg, and a huge stack limit costs it nothing.
bg_limits() {
    for limits in "-v $address_space" "-s 1000000"; do
        flarepin-observe set input low
        watched changes 3 sh -c "ulimit $limits && exec flarepin-loop" ||
            { echo "flarepin-loop under ulimit $limits"; return 1; }
        flarepin-observe set input low
        watched changes 3 sh -c "ulimit $limits && exec flarepin-bg" ||
            { echo "flarepin-bg under ulimit $limits"; return 1; }
        expect_empty /tmp/err "standard error" && rhythm /tmp/watch 2 high || return 1
    done
}
# Detection in a chroot with the kernel's own /proc and no /sys: /proc/device-tree is a link into
# /sys that leads nowhere, and the revision code in /proc/cpuinfo is the last source (Debian's
# kernel gives none). The diagnostic says that the device tree could not be read, why, and what
# was read.
cpuinfo_only() {
    root=/tmp/bare
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/proc"
    cp /bin/flarepin-loop "$root/bin/"
    mount -t proc proc "$root/proc" || return 1
    expect_failure "chroot $root /bin/flarepin-loop" "thread 'main' failed (unknown board)" \
        "cannot read the device tree: /proc/device-tree is a link to /sys/firmware/devicetree/base, which leads nowhere: /sys is not mounted" \
        "(read: device-tree compatible missing; device-tree revision missing; cpuinfo" \
        "hint: mount sysfs"
    status=$?
    umount "$root/proc"
    sed -n 2p /tmp/err
    return $status
}

# The same chroot with /sys, and /sys/firmware masked as docker and podman mask it, by an empty
# read-only tmpfs: the diagnostic names the masked folder and how to unmask it.
firmware_masked() {
    root=/tmp/masked
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/proc" "$root/sys"
    cp /bin/flarepin-loop "$root/bin/"
    mount -t proc proc "$root/proc" || return 1
    mount -t sysfs sysfs "$root/sys" || { umount "$root/proc"; return 1; }
    mount -t tmpfs -o ro tmpfs "$root/sys/firmware" || { umount "$root/sys" "$root/proc"; return 1; }
    expect_failure "chroot $root /bin/flarepin-loop" "thread 'main' failed (unknown board)" \
        "which leads nowhere: /sys is there, but /sys/firmware is empty, masked as a container's masked paths leave it" \
        "hint: unmask /sys/firmware (docker run --security-opt systempaths=unconfined"
    status=$?
    umount "$root/sys/firmware" "$root/sys" "$root/proc"
    return $status
}

# As PID 1 of a PID namespace (unshare -p -f, a container without an init), SIGTERM from the
# parent namespace and SIGHUP from within end <program> at once, as they end it elsewhere: the
# status 128 + n, which unshare passes on, and the pin an output at its level. (SIGINT, which a
# shell's background job ignores from its start, the process tests send.)
init_ends_on_signals() { # <program>
    for sent in "TERM outside 143" "HUP inside 129"; do
        set -- "$1" $sent
        flarepin-observe set input low
        unshare -p -f "$1" >/dev/null &
        outer=$!
        poll state_is output high || { fail "$1 did not light the LED"; return 1; }
        read -r init _ <"/proc/$outer/task/$outer/children"
        [ -n "$init" ] || { fail "no child of unshare"; return 1; }
        if [ "$3" = outside ]; then
            kill -"$2" "$init"
        else
            nsenter -t "$init" -p kill -"$2" 1
        fi
        # Gone within a second, or killed here so that the case goes on.
        (sleep 1 && kill -KILL "$init" 2>/dev/null && echo "SIG$2 from $3: still running after 1 s") &
        guard=$!
        wait "$outer"
        status=$?
        kill "$guard" 2>/dev/null
        wait "$guard" 2>/dev/null
        [ "$status" = "$4" ] || { fail "SIG$2 from $3: status $status, expected $4"; return 1; }
        expect_state output high || return 1
    done
}

# KiB of address space, in which the loop runs, with room for bg's small thread stack (128 KiB
# and a guard page on arm64), far less than the 8 MiB of a thread sized by the stack limit. It
# holds no tight bound: the programs' own code growing by a page must not fail it.
address_space=1400

bg_killed_while_dark() {
    flarepin-observe set input low
    flarepin-bg &
    program=$!
    poll state_is output high && poll state_is output low
    kill "$program"
    wait "$program" 2>/dev/null
    expect_state output low
}

# Either may claim the pin first: the one that finds it an input would give it back at its end,
# but neither ends here (a kill gives nothing back), so every order of their claims and switches
# leaves both running without a word.
both_at_once() {
    flarepin-observe set input low
    flarepin-bg 2>/tmp/bg-err &
    bg=$!
    watched lines 3 flarepin-loop || { kill "$bg"; return 1; }
    kill -0 "$bg" 2>/dev/null || fail "flarepin-bg ended" || return 1
    kill "$bg"
    wait "$bg" 2>/dev/null
    expect_lines "on off on" || return 1
    expect_empty /tmp/err "flarepin-loop's standard error" &&
        expect_empty /tmp/bg-err "flarepin-bg's standard error"
}

# Another owner takes the pin while a program runs, as i2c-bcm2835 does when it probes after the
# program has started: the next switch sees it, says what the pin has become, ends with 101 and
# leaves the pin as found. flarepin-bg sees it on its blink thread, which the diagnostic names.
taken_away() { # <program> <thread>
    flarepin-observe set input low
    rm -f /tmp/status
    { "$1" >/tmp/out 2>/tmp/err; echo $? >/tmp/status; } &
    sleep 2.5
    flarepin-observe set alt0 low
    poll test -s /tmp/status || { kill "$(pidof "$1")"; fail "$1 went on after the pin was taken"; return 1; }
    [ "$(cat /tmp/status)" = 101 ] || fail "exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "thread '$2' failed (pin taken) at flarepin/src/gpio/bcm2835.cpp:" &&
        expect_text /tmp/err "GPIO 2 is no longer an output: it has been set to ALT0, I2C1 SDA, and the LED" &&
        expect_text /tmp/err "hint: where I2C is on, its driver has taken the pin: turn I2C off (on Raspberry Pi OS, sudo raspi-config nonint do_i2c 1" &&
        expect_state alt0 low
}

# flarepin-loop, started first, ends at its reader's going and gives the pin back the function
# it found, input: the flarepin-bg started beside it sees that at its next switch, and says so.
# The loop switches at whole seconds from its start and fails at its fourth line, 3 s in, where it
# gives the pin back; flarepin-bg, started bg_after seconds after it, switches at the half
# seconds, so each of its switches falls half a second from the loop's. Which program drives the
# pin last before the release is then fixed, but the case would not depend on it: the level an
# input reads back here is its output latch, whichever drove it last, and bg_after set near 1 s
# (its switch just before the release, or just after) leaves the case as sound. flarepin-bg
# either sees the input at the switch after the release, or drives the pin once more and sees it
# the second after: an input, named in its diagnostic, and left so.
bg_after=1.5
bg_sees_the_loop_give_the_pin_back() {
    flarepin-observe set input low
    rm -f /tmp/status
    { flarepin-loop 2>/tmp/err | head -n 3 >/tmp/out; } &
    loop=$!
    sleep "$bg_after"  # the loop has claimed the pin, which it found an input
    { flarepin-bg 2>/tmp/bg-err; echo $? >/tmp/status; } &
    wait "$loop"
    poll test -s /tmp/status || { kill "$(pidof flarepin-bg)"; fail "flarepin-bg went on"; return 1; }
    [ "$(cat /tmp/status)" = 101 ] || fail "flarepin-bg's exit status $(cat /tmp/status)" || return 1
    expect_text /tmp/err "failed printing to stdout: Broken pipe" &&
        expect_text /tmp/bg-err "thread '<unnamed>' failed (pin taken)" &&
        expect_text /tmp/bg-err "GPIO 2 is no longer an output: it has been set to input" &&
        expect_function input
}

# The program run by <wrapper...> for 6 s while the pin is watched: nothing on standard error,
# each phase a second.
keeps_time_under() { # <program> <wrapper...>
    program=$1
    shift
    flarepin-observe set input low
    : >/tmp/watch
    flarepin-observe watch 7000 >/tmp/watch &
    poll test -s /tmp/watch
    "$@" "$program" >/tmp/out 2>/tmp/err &
    sleep 6
    killall "$program"
    wait
    expect_empty /tmp/err "standard error" && rhythm /tmp/watch 4 high
}

# A monotonic clock past 2^31 s (a time namespace here; 68 years of uptime elsewhere): every wait
# keeps its second. A 32-bit time call would overflow there.
clock_past_2_31() { # <program>
    keeps_time_under "$1" flarepin-observe timens 2200000000
}

# A 32-bit build makes only the 64-bit time calls, never the 32-bit twins, which the C library
# makes for a time that fits in 32 bits: a filter that refuses those changes nothing.
no_32_bit_time_calls() { # <program>
    keeps_time_under "$1" flarepin-observe refuse clock_gettime,clock_nanosleep,futex_timed
}

gpio_member_through_gpiomem() {
    flarepin-observe set input low
    watched lines 3 su pi -c 'exec flarepin-loop' || return 1
    expect_lines "on off on" || return 1
    expect_empty /tmp/err "standard error" && rhythm /tmp/watch 2 high
}

# No udev rule gave the device to gpio: a member of gpio is refused, and told why.
gpiomem_wrong_group() {
    chgrp root /dev/gpiomem
    expect_failure "su pi -c 'exec flarepin-loop'" \
        "it belongs to root:root with mode 0660, and this process is not in group root" \
        "hint: /dev/gpiomem should belong to group gpio: install a udev rule"
    status=$?
    chgrp gpio /dev/gpiomem
    return $status
}

# A user namespace of the user's own (unshare -r, as rootless containers make one) does not map
# group gpio: the device shows as the overflow ids, and even the namespace's root may not open it.
gpiomem_user_namespace() {
    expect_failure "su guest -c 'exec unshare -r flarepin-loop'" \
        "cannot open /dev/gpiomem: Permission denied (os error 13); it belongs to 65534:65534 with mode 0660, as this process's user namespace shows a group that it does not map" \
        "hint: a user namespace (a rootless container, systemd-nspawn --private-users, unshare --user) keeps the host's group of /dev/gpiomem from this process, even from its root: keep the host's supplementary groups"
}

gpiomem_refused() {
    expect_failure "su guest -c 'exec flarepin-loop'" \
        "cannot open /dev/gpiomem: Permission denied (os error 13); it belongs to root:gpio with mode 0660, and this process is not in group gpio" \
        "add the user to the gpio group"
}

echo "# $(tr '\0' ' ' </proc/device-tree/compatible)"
echo "# soc/ranges $(od -An -tx1 /proc/device-tree/soc/ranges | tr -d ' \n')"
echo "# $FLAREPIN_BOARD: $(uname -m) kernel $(uname -r), GPIO block at $FLAREPIN_GPIO_BASE"
# Debian's kernel has no /dev/gpiomem: the programs go through /dev/mem.
case_ "flarepin-loop: exact output, pin alternates a second high, a second low" loop_announces_and_blinks
case_ "flarepin-loop: started while the pin is an output driven high" loop_started_high
case_ "flarepin-loop: standard output closed, keeps switching" loop_with_stdout_closed
case_ "flarepin-loop: reader goes away, message, 101, ALT0 back" loop_reader_gone
case_ "flarepin-loop: ordinary user without /dev/gpiomem, message naming /dev/mem" loop_user_without_gpiomem
case_ "flarepin-loop: killed while lit, pin stays an output driven high" loop_killed_while_lit
case_ "flarepin-bg: silent, pin alternates 1000 ms from high" bg_blinks_silently
case_ "flarepin-bg: killed while dark, pin stays an output driven low" bg_killed_while_dark
case_ "both programs at once drive the pin without failing" both_at_once
# 32-bit ARM kernels have no time namespaces: there the 64-bit kernels of the Pi 3 and 4 run them.
if [ -e /proc/self/timens_offsets ]; then
    case_ "flarepin-loop: monotonic clock past 2^31 s, each phase a second" clock_past_2_31 flarepin-loop
    case_ "flarepin-bg: monotonic clock past 2^31 s, each phase a second" clock_past_2_31 flarepin-bg
else
    echo "# no time namespaces in this kernel: the clock cases run on the 64-bit kernels"
fi
case_ "flarepin-loop: the pin taken (ALT0, I2C1 SDA), message, 101, the pin left as found" taken_away flarepin-loop main
case_ "flarepin-bg: the pin taken, message from the blink thread, 101, the pin left as found" taken_away flarepin-bg "<unnamed>"
case_ "flarepin-bg beside flarepin-loop, which ends and gives the pin back: message, 101" bg_sees_the_loop_give_the_pin_back
case_ "flarepin-loop: standard output open for reading only, message, 101, ALT0 back" stdout_read_only
case_ "flarepin-loop: closed descriptors in a root without /dev/null, or with a plain one" closed_without_dev_null
case_ "both: a plain file at /dev/gpiomem is refused, nothing mapped" gpiomem_plain_file
case_ "flarepin-loop: descriptor limit reached, an os error naming the file" descriptor_limit
case_ "flarepin-loop: file size limit on standard output, message, 101, ALT0 back" file_size_limit
case_ "flarepin-bg: runs in the address space and under the stack limit where the loop runs" bg_limits
case_ "flarepin-loop: /proc without /sys, the device tree out of reach: said so, what was read" cpuinfo_only
case_ "flarepin-loop: /sys/firmware masked as containers mask it: said so, how to unmask it" firmware_masked
case_ "flarepin-loop: PID 1 of a PID namespace, ended by SIGTERM from outside and SIGHUP from within" init_ends_on_signals flarepin-loop
case_ "flarepin-bg: PID 1 of a PID namespace, ended by SIGTERM from outside and SIGHUP from within" init_ends_on_signals flarepin-bg
case_ "flarepin-loop: its sleep refused by a seccomp filter, message, 101, ALT0 back" sleep_refused
case_ "flarepin-bg: futex refused by a seccomp filter, message at the start, 101, pin untouched" futex_refused
if [ "$(od -An -j4 -N1 -tu1 /bin/flarepin-loop | tr -d ' ')" = 1 ]; then
    case_ "flarepin-loop: the 32-bit time calls refused, each phase a second" no_32_bit_time_calls flarepin-loop
    case_ "flarepin-bg: the 32-bit time calls refused, each phase a second" no_32_bit_time_calls flarepin-bg
    case_ "flarepin-bg: futex_time64 alone refused, message from the blink thread naming it, 101, ALT0 back" futex_time64_refused
else
    echo "# a 64-bit build: its time calls are the only ones there are"
fi
# The BCM2835 has no timer that the vDSO can read: only there is a clock reading a system call.
if [ "$FLAREPIN_BOARD" = zero ]; then
    case_ "flarepin-bg: the clock refused by a seccomp filter, message from the blink thread, 101, ALT0 back" clock_refused
else
    echo "# the vDSO reads the clock on this board: the refused clock's case runs on the Zero"
fi
# Now /dev/gpiomem as Raspberry Pi OS has it: group gpio, mode 0660.
load_gpiomem && chgrp gpio /dev/gpiomem && chmod 0660 /dev/gpiomem
echo "# $(ls -l /dev/gpiomem)"
case_ "flarepin-loop: member of gpio runs it through /dev/gpiomem without root" gpio_member_through_gpiomem
case_ "flarepin-loop: /dev/gpiomem refuses a user outside gpio" gpiomem_refused
case_ "flarepin-loop: /dev/gpiomem refuses the root of a user namespace that does not map gpio" gpiomem_user_namespace
case_ "flarepin-loop: /dev/gpiomem of another group, the diagnostic says so and what to do" gpiomem_wrong_group
case_ "flarepin-bg: through /dev/gpiomem as root" bg_blinks_silently
case_ "flarepin-bg: thread cannot start, message, 101, ALT0 back" bg_thread_cannot_start
finish
