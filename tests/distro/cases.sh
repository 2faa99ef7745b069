# shellcheck shell=sh
# The Debian package on Debian (bookworm or trixie) under systemd, on an emulated Raspberry Pi
# (helpers.sh comes first). Run by a unit of its own at every boot, as root; the stage file says
# where the last boot left off. The card starts as plain Debian: no group gpio, no udev rule for
# /dev/gpiomem, whose stand-in module loads at boot. tests/distro/run sets FLAREPIN_GPIO_BASE,
# DISTRO_SUITE (full: the package's whole life; arch: what depends on the architecture, the
# binaries under systemd and the watchdog; boot: install, enable and reboots; upgrade: bookworm to
# trixie), DISTRO_REBOOTS and CASE_LIMIT, and leaves a package of the other architecture in
# /root/flarepin-other.deb where there is one.
deb=/root/flarepin.deb
state=/var/lib/flarepin-test
mkdir -p "$state"
stage=$(cat "$state/stage" 2>/dev/null || echo 0)
# The cases so far and their failures, across reboots.
if [ -f "$state/cases" ]; then
    read -r n failures <"$state/cases"
fi

# GPIO 2 blinks: at least 3 level changes as an output within 5 s, phases of about a second. The
# watch begins once a program that has just started is past its start (the first switch's
# instant low; a pin left high by the one before). The watcher's own sample can come late when
# the emulated board is busy, which lengthens one phase and shortens the next by as much: a
# short phase counts where it and the one before make about two seconds.
blinks() {
    sleep 2
    flarepin-observe watch 5000 >/tmp/watch
    phases_of_a_second /tmp/watch || {
        echo "pin timeline:"
        cat /tmp/watch
        journalctl -u flarepin-bg -o short-monotonic --no-pager | tail -n 15
        return 1
    }
}

running() { pgrep -x flarepin-bg >/dev/null; }

# system_state's listing, sorted, into <file>; how long it took goes on the console for the
# harness's times.
list_state() { # <file>
    listed=$(date +%s)
    system_state | LC_ALL=C sort >"$1"
    echo "FLAREPIN-STATE listed in $(($(date +%s) - listed)) s" >/dev/console
}

# The system is as system_state found it before the install (state file <before>), but for the
# files that an installed package owns: the package's dependencies stay when it is purged.
same_as_before_install() { # <before>
    list_state /tmp/state-after
    cat /var/lib/dpkg/info/*.list | LC_ALL=C sort -u >/tmp/owned
    state_changes "$1" /tmp/state-after /tmp/owned >/tmp/state-diff
    [ ! -s /tmp/state-diff ] && return 0
    echo "before the install (<) and now (>):"
    cat /tmp/state-diff
    return 1
}

install_on_plain_debian() {
    list_state "$state/before-install"
    ! getent group gpio || fail "group gpio exists before the install" || return 1
    # A device's event while apt installs (on a Pi a USB device, the Wi-Fi's firmware), after
    # the package's files are unpacked and before postinst: udevd reads the new rule then, with
    # whatever groups exist. A dpkg hook before each of apt's dpkg runs sends one, once the rule
    # is unpacked (udevd looks for new rules at most every 3 s), and marks it sent once udev has
    # handled it.
    sent=/run/distro-event-sent
    rm -f "$sent"
    echo "pre-invoke=[ ! -e /usr/lib/udev/rules.d/60-flarepin-gpiomem.rules ] || [ -e $sent ] || { sleep 3; udevadm trigger --action=change --sysname-match=gpiomem && udevadm settle && touch $sent; }" \
        >/etc/dpkg/dpkg.cfg.d/distro-device-event
    apt-get install -y -q "$deb" >/tmp/apt 2>&1
    installed=$?
    rm /etc/dpkg/dpkg.cfg.d/distro-device-event
    [ "$installed" -eq 0 ] || { cat /tmp/apt; return 1; }
    apt_clean || return 1
    [ -e "$sent" ] || fail "no device event came between the unpack and postinst" || return 1
    rm "$sent"
    getent group gpio >/dev/null || fail "no group gpio after the install" || return 1
    ls -l /dev/gpiomem /dev/flarepin-gpiomem
    [ "$(stat -c %G:%a /dev/gpiomem)" = gpio:660 ] || fail "/dev/gpiomem is $(stat -c %G:%a /dev/gpiomem)" ||
        return 1
    enabled=$(systemctl is-enabled flarepin-bg)
    [ "$enabled" = disabled ] || fail "after the install the unit is $enabled, not disabled"
}

man_renders() {
    man -P cat flarepin-bg 2>/dev/null | grep -q '^EXIT STATUS' || fail "man flarepin-bg does not render"
}

# Started, it is active once it has said it is ready, and its status line says what it blinks.
enable_now_blinks() {
    systemctl enable --now flarepin-bg || return 1
    blinks && systemctl is-active flarepin-bg || return 1
    status_text=$(systemctl show -p StatusText --value flarepin-bg)
    case $status_text in
        "blinking GPIO 2 of a BCM283"[67]" through /dev/gpiomem") ;;
        *) fail "the status line is \"$status_text\"" || return 1 ;;
    esac
    systemctl status --no-pager flarepin-bg | grep -F "Status: \"$status_text\"" ||
        fail "systemctl status does not show the status line" || return 1
    systemd-analyze security flarepin-bg 2>/dev/null | tail -n 1
    report=$(systemd-analyze verify --man=no flarepin-bg.service 2>&1) && [ -z "$report" ] ||
        { printf '%s\n' "$report"; fail "systemd-analyze verify: the above"; } || return 1
    package_files_clean
}

# Nothing in this boot's journal at warning or worse about the package's unit, udev rule or
# sysusers file (systemd, udev and systemd-sysusers name the file and line: a directive unknown,
# deprecated or ignored), and no word on a device this board does not have.
package_files_clean() {
    if journalctl -b -p warning -o cat |
        grep -E "flarepin-bg\.service:[0-9]|flarepin-gpiomem\.rules:[0-9]|sysusers\.d/flarepin\.conf|Couldn't stat device"; then
        fail "the journal has the warnings above"
        return 1
    fi
}

# What apt and the maintainer scripts printed (in /tmp/apt) holds no warning and no error.
apt_clean() {
    if grep -E '^(W|E):|[Ww]arning|[Ee]rror' /tmp/apt | grep -v 'Download is performed unsandboxed'; then
        fail "apt said the above"
        return 1
    fi
}

stop_stops() {
    systemctl stop flarepin-bg
    ! running || fail "flarepin-bg still runs"
}

# The device given to another group: the start fails as systemctl says it, the service says
# what it found at the journal's error priority, and is left after a few tries.
wrong_group_said() {
    chgrp root /dev/gpiomem
    timed_start
    start_failed_within "$status" "$took" 60 ||
        fail "the start ended with $status after $took s: it must fail, before the start timeout" ||
        return 1
    grep -F "Job for flarepin-bg.service failed" /tmp/start ||
        { cat /tmp/start; fail "systemctl start did not say that the job failed"; } || return 1
    tries=0
    until systemctl is-failed --quiet flarepin-bg; do
        [ "$tries" -ge 240 ] && { fail "not left failed within 4 minutes"; systemctl status flarepin-bg; return 1; }
        sleep 1
        tries=$((tries + 1))
    done
    journalctl -p err -u flarepin-bg -o cat >/tmp/journal
    grep -qF "it belongs to root:root with mode 0660, and this process is not in group root" /tmp/journal &&
        grep -qF "should belong to group gpio" /tmp/journal ||
        { journalctl -u flarepin-bg -o cat; fail "journalctl -p err does not show the diagnostic"; } ||
        return 1
    # A few tries, then left: no restart comes after the last.
    restarts=$(systemctl show -p NRestarts --value flarepin-bg)
    sleep 15
    left=no
    systemctl is-failed --quiet flarepin-bg && left=yes
    left_after_a_few_restarts "$restarts" "$left" "$(systemctl show -p NRestarts --value flarepin-bg)" ||
        fail "$restarts restarts, then $(systemctl is-active flarepin-bg)" || return 1
    echo "left failed after $restarts automatic restarts"
    systemctl reset-failed flarepin-bg
    # The package's rule gives it back.
    udevadm trigger --action=change --sysname-match='gpiomem*' && udevadm settle
    [ "$(stat -c %G /dev/gpiomem)" = gpio ] || fail "the udev rule did not give /dev/gpiomem back"
}

# systemctl start flarepin-bg, its messages in /tmp/start: status and took (seconds) tell how it
# went.
timed_start() {
    started=$(date +%s)
    systemctl start flarepin-bg 2>/tmp/start
    status=$? took=$(($(date +%s) - started))
}

# Starts flarepin-bg once under a drop-in of [Service] settings (a line each), then takes the
# drop-in away and leaves the unit stopped and not failed: status and took (seconds) tell how
# the start went.
start_with_dropin() { # <setting>...
    dropins=/run/systemd/system/flarepin-bg.service.d
    mkdir -p "$dropins"
    printf '[Service]\n' >"$dropins/case.conf"
    printf '%s\n' "$@" >>"$dropins/case.conf"
    systemctl daemon-reload
    systemctl reset-failed flarepin-bg
    timed_start
    rm -r "$dropins"
    systemctl daemon-reload
    systemctl stop flarepin-bg
    systemctl reset-failed flarepin-bg
}

# A hardening drop-in that takes the notification's socket away: systemd would wait for READY=1
# until its start timeout. The program ends at once instead, so the start fails within seconds,
# and the journal says why and what to allow.
refused_notification_said() {
    start_with_dropin RestrictAddressFamilies=none
    start_failed_within "$status" "$took" 60 ||
        fail "the start ended with $status after $took s: it must fail, before the start timeout" ||
        return 1
    journalctl -p err -u flarepin-bg -o cat >/tmp/journal
    expect_text /tmp/journal "cannot tell the service manager how it is: socket() failed: Address family not supported by protocol (os error 97)" &&
        expect_text /tmp/journal "allow AF_UNIX in the unit's RestrictAddressFamilies=" || return 1
    echo "the start failed after $took s"
}

# A drop-in that points NOTIFY_SOCKET where nothing listens: systemd would wait for READY=1 until
# the start timeout (5 minutes) with nothing said. The program says so at once and gives up after
# its 20 s, so the start fails with its reason, well before the timeout. Some 25 s of the
# board's time.
unreachable_notification_said() {
    since=$(date '+%Y-%m-%d %H:%M:%S')
    start_with_dropin Environment=NOTIFY_SOCKET=/run/no-such-socket Restart=no
    start_failed_within "$status" "$took" 60 ||
        fail "the start ended with $status after $took s: it must fail after the program's 20 s, before the start timeout" ||
        return 1
    journalctl -p warning -u flarepin-bg -o cat --since "$since" >/tmp/journal
    expect_text /tmp/journal "warning: the service manager's socket /run/no-such-socket cannot be reached: connect() failed: No such file or directory (os error 2); trying again for 20 s" &&
        expect_text /tmp/journal "cannot tell the service manager that the service is ready: its socket /run/no-such-socket could not be reached for 20 s" || return 1
    ! grep -F "timed out" /tmp/journal || fail "systemd's timeout ended the start" || return 1
    echo "the start failed after $took s"
}

# A pids limit of 1 (systemd's TasksMax=, here of a scope, where the program is the one process, as
# docker's --pids-limit makes one): flarepin-bg cannot start its blinking thread, and the
# diagnostic names the scope's pids cgroup and its limit, not only the user's process limit.
tasks_max_said() {
    expect_failure "systemd-run --quiet --scope --unit=flarepin-tasks -p TasksMax=1 flarepin-bg" \
        "failed to spawn thread: Resource temporarily unavailable (os error 11)" \
        "hint: the pids cgroup /sys/fs/cgroup/" \
        "/flarepin-tasks.scope has reached its limit of 1 processes and threads (its pids.max): raise it (docker or podman run --pids-limit, a unit's TasksMax=)"
}

# udev loads i2c-bcm2835 at boot, whose probe makes GPIO 2 I2C1's SDA (the device tree enables
# I2C1 on GPIO 2 and 3; tests/distro/run holds the load back by 10 s): the unit must claim the
# pin after that, so the LED blinks. It starts once and keeps the pin: no failure, no restart in
# this boot's journal, judged once blinking has been watched, by when a unit that lost the pin
# has ended (it checks the pin at every switch).
blinks_after_reboot() {
    tries=0
    until ls -d /sys/bus/platform/drivers/i2c-bcm2835/*.i2c >/dev/null 2>&1; do
        [ "$tries" -ge 60 ] &&
            { fail "i2c-bcm2835 bound to no device within a minute: this boot does not show the race"; return 1; }
        sleep 1
        tries=$((tries + 1))
    done
    tries=0
    while [ "$(systemctl is-active flarepin-bg)" = activating ] && [ "$tries" -lt 90 ]; do
        sleep 1
        tries=$((tries + 1))
    done
    blinked=yes
    blinks || blinked=no
    journalctl -b -u flarepin-bg -o short-monotonic --no-pager >/tmp/journal
    unit_state=$(systemctl is-active flarepin-bg)
    restarts=$(systemctl show -p NRestarts --value flarepin-bg)
    if ! started_once "$unit_state" "$restarts" /tmp/journal; then
        echo "the unit is $unit_state after $restarts restarts:"
        tail -n 15 /tmp/journal
        return 1
    fi
    [ "$blinked" = yes ] && package_files_clean
}

# The unit as shipped, under its watchdog of 5 s, keeps the same process for two minutes of
# blinking: no keep-alive missed, no watchdog kill. Counted from the unit's start at boot, so it
# waits only for what the boot's cases have not taken of the two minutes.
two_minutes_without_a_watchdog_kill() {
    pid=$(systemctl show -p MainPID --value flarepin-bg)
    entered=$(systemctl show -p ActiveEnterTimestampMonotonic --value flarepin-bg)
    up=$(cut -d. -f1 /proc/uptime)
    left=$((120 - up + entered / 1000000))
    [ "$left" -gt 0 ] && sleep "$left"
    journalctl -b -u flarepin-bg -o cat >/tmp/journal
    ! grep -F "Watchdog timeout" /tmp/journal || fail "the watchdog ended it" || return 1
    [ "$(systemctl show -p MainPID --value flarepin-bg)" = "$pid" ] &&
        [ "$(systemctl show -p NRestarts --value flarepin-bg)" = 0 ] ||
        fail "not the same process after two minutes" || return 1
    blinks
}

remove_stops_it() {
    apt-get remove -y -q flarepin >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    ! running || fail "flarepin-bg still runs after apt remove" || return 1
    [ ! -e /usr/bin/flarepin-bg ] || fail "the binary is still there" || return 1
    # Without the rule, the device is the system's again, as before the install, and its link
    # is gone; group gpio stays, as the README says.
    was=$(grep '^device /dev/gpiomem ' "$state/before-install")
    now=$(stat -c 'device %n %U:%G %a' /dev/gpiomem)
    [ "$now" = "$was" ] || fail "after apt remove: $now, before the install: $was" || return 1
    [ ! -e /dev/flarepin-gpiomem ] && [ ! -L /dev/flarepin-gpiomem ] ||
        fail "after apt remove, /dev/flarepin-gpiomem is still there" || return 1
    getent group gpio >/dev/null || fail "apt remove took group gpio away"
}

# As before the install, without a reboot: no file, no link, and the device the kernel's again,
# after an install, reboots and an upgrade.
purge_leaves_nothing() {
    apt-get purge -y -q flarepin >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    left=$( { find /etc /usr /var/lib -name '*flarepin*'; find /dev -name 'flarepin-gpiomem*'; } 2>/dev/null |
        grep -v '^/usr/local/bin/flarepin-observe$\|^/var/lib/flarepin-test')
    found=0
    [ -z "$left" ] || fail "left behind: $left" || found=1
    # The device's owner and mode are in the state too; every difference is told.
    same_as_before_install "$state/before-install" && [ "$found" = 0 ]
}

# After the switches of builds, the package one version higher over this one, then the purge:
# the system as it was before this package's last install from nothing (Raspberry Pi OS's rule
# applied).
upgrade_then_purge() {
    apt-get install -y -q /root/flarepin-next.deb >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    apt_clean || return 1
    poll running || fail "flarepin-bg does not run after the upgrade: $(systemctl is-active flarepin-bg)" ||
        return 1
    blinks || return 1
    apt-get purge -y -q flarepin >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    ! running || fail "flarepin-bg still runs after the purge" || return 1
    same_as_before_install "$state/before-install"
}

# An administrator's starts, stops and restarts in ordinary use all succeed: ten in a minute,
# counted from nothing (the start limit counts every start, the cases' own before this too).
admin_restarts() {
    systemctl reset-failed flarepin-bg
    for i in 1 2 3 4 5; do
        systemctl restart flarepin-bg || fail "restart $i refused" || return 1
        systemctl stop flarepin-bg && systemctl start flarepin-bg || fail "start $i refused" || return 1
        sleep 2
    done
    systemctl is-active flarepin-bg && blinks
}

# The pin taken while the service runs: it ends with 101, and systemd starts it again 3 s later,
# which takes GPIO 2 back, as every start does; the journal keeps the diagnostic.
restarted() { [ "$(systemctl show -p NRestarts --value flarepin-bg)" -gt "$restarts" ]; }
taken_back_by_the_restart() {
    systemctl reset-failed flarepin-bg
    restarts=$(systemctl show -p NRestarts --value flarepin-bg)
    flarepin-observe set alt0 low
    poll restarted || fail "no restart after the pin was taken" || return 1
    journalctl -u flarepin-bg -o cat | grep -F "GPIO 2 is no longer an output: it has been set to ALT0" ||
        fail "the journal has no diagnostic of the pin taken" || return 1
    poll running && blinks
}

# A program that stops switching (here, stopped) is ended by the watchdog, and the restart 3 s
# later blinks again.
watchdog_restarts() {
    systemctl reset-failed flarepin-bg
    restarts=$(systemctl show -p NRestarts --value flarepin-bg)
    stopped=$(pgrep -x flarepin-bg) || fail "flarepin-bg does not run" || return 1
    kill -STOP "$stopped"
    started=$(date +%s)
    # 5 s of the watchdog, 3 s to the restart, and the start itself.
    until restarted && running && [ "$(pgrep -x flarepin-bg)" != "$stopped" ]; do
        [ $(($(date +%s) - started)) -ge 30 ] && { fail "not restarted within 30 s"; return 1; }
        sleep 1
    done
    echo "restarted $(($(date +%s) - started)) s after the stop"
    journalctl -u flarepin-bg -o cat | grep -F "Watchdog timeout" ||
        fail "the journal has no watchdog timeout" || return 1
    blinks
}

# An enabled unit whose device comes after it starts when the device appears; a unit that is
# not enabled does not.
late_device() {
    systemctl stop flarepin-bg
    rmmod gpiomem || return 1
    modprobe gpiomem && udevadm settle
    poll running || fail "enabled, it did not start when the device appeared" || return 1
    systemctl is-active flarepin-bg && blinks || return 1
    systemctl disable --now flarepin-bg
    rmmod gpiomem && modprobe gpiomem && udevadm settle
    sleep 5
    ! running || fail "not enabled, it started when the device appeared" || return 1
    systemctl enable --now flarepin-bg
}

# A Raspberry Pi 5's block is /dev/gpiomem0: the rule gives it to group gpio with mode 0660 and
# links it where the unit opens it, as it does /dev/gpiomem, and systemd sees the link's device.
# This board's programs look for /dev/gpiomem, so the unit stays stopped meanwhile.
pi5_device_rule() {
    systemctl disable --now flarepin-bg
    rmmod gpiomem || return 1
    modprobe gpiomem name=gpiomem0 && udevadm settle || return 1
    seen="$(stat -c '%G %a' /dev/gpiomem0 2>&1), link to $(readlink /dev/flarepin-gpiomem 2>&1), $(systemctl is-active 'dev-flarepin\x2dgpiomem.device')"
    rmmod gpiomem && modprobe gpiomem && udevadm settle
    systemctl enable --now flarepin-bg
    [ "$seen" = "gpio 660, link to gpiomem0, active" ] || fail "/dev/gpiomem0: $seen" || return 1
    poll running && blinks
}

# The other build's package (flarepin-armv6) in place of this one, and back, with the unit enabled
# and running: it stays so, on the new binary; purging the package left behind touches none of
# it.
switch_builds() {
    systemctl reset-failed flarepin-bg  # the start limit counts from here
    old=$(dpkg-deb -f "$deb" Package)
    for package in /root/flarepin-other.deb "$deb"; do
        name=$(dpkg-deb -f "$package" Package)
        apt-get install -y -q "$package" >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
        unit_runs_binary_of "$name" || return 1
        apt-get purge -y -q "$old" >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
        unit_runs_binary_of "$name" || return 1
        [ -z "$(find /etc/systemd -lname '/dev/null' -name 'flarepin*')" ] || fail "masked" || return 1
        dangling=$(find /etc/systemd -name 'flarepin-bg.service' -type l ! -exec test -e {} \; -print)
        [ -z "$dangling" ] || fail "dangling $dangling" || return 1
        old=$name
    done
}

unit_runs_binary_of() { # <package>
    [ "$(systemctl is-enabled flarepin-bg)" = enabled ] || fail "the unit is $(systemctl is-enabled flarepin-bg)" || return 1
    poll running || fail "flarepin-bg does not run under $1" || return 1
    exe=$(readlink "/proc/$(pgrep -x flarepin-bg)/exe")
    owner=$(dpkg-query -S /usr/bin/flarepin-bg | cut -d: -f1)
    [ "$exe" = /usr/bin/flarepin-bg ] && [ "$owner" = "$1" ] || fail "runs $exe, of $owner" || return 1
    echo "$1: enabled, running its own /usr/bin/flarepin-bg"
    blinks
}

# As Raspberry Pi OS has it: group gpio (left by the first install) and a rule of its own.
install_like_raspberry_pi_os() {
    echo 'SUBSYSTEM=="misc", KERNEL=="gpiomem", GROUP="gpio", MODE="0660"' >/etc/udev/rules.d/99-com.rules
    # Applied, as Raspberry Pi OS's rule is from the boot on.
    udevadm control --reload-rules && udevadm trigger --action=add --sysname-match='gpiomem*' &&
        udevadm settle || return 1
    list_state "$state/before-install"
    apt-get install -y -q "$deb" >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    systemctl enable --now flarepin-bg && blinks
}

# The package of the other architecture in its place (dpkg's crossgrade), then back, the unit
# enabled and running throughout on the binary of the package installed.
crossgrade_keeps_it_running() {
    systemctl reset-failed flarepin-bg  # the start limit counts from here
    other=$(dpkg-deb -f /root/flarepin-other.deb Architecture)
    if apt-get install -y -q /root/flarepin-other.deb >/tmp/apt 2>&1; then
        fail "installed without $other added"
        return 1
    fi
    echo "without $other added:"
    grep -E 'does not match system|^E:' /tmp/apt
    dpkg --add-architecture "$other"
    for package in /root/flarepin-other.deb "$deb"; do
        arch=$(dpkg-deb -f "$package" Architecture)
        apt-get install -y -q "$package" >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
        installed=$(dpkg-query -W -f '${Architecture}' flarepin)
        [ "$installed" = "$arch" ] || fail "flarepin:$installed installed, not $arch" || return 1
        poll running || fail "flarepin-bg does not run after the $arch package" || return 1
        # The ELF class of the running binary: 1 for 32-bit, 2 for 64-bit.
        class=$(od -An -j4 -N1 -tu1 "/proc/$(pgrep -x flarepin-bg)/exe" | tr -d ' ')
        echo "flarepin:$arch installed: flarepin-bg runs, ELF class $class"
        blinks || return 1
    done
    dpkg --remove-architecture "$other"
    if journalctl -u flarepin-bg -o cat | grep -F 'status=31/SYS'; then
        fail "a start was killed by seccomp"
        return 1
    fi
}

# Debian's way (the release notes): sources to trixie, apt upgrade --without-new-pkgs, then apt
# full-upgrade, with the unit enabled and running throughout; what apt installs was downloaded
# into /root/upgrade beforehand. The reboot comes next.
upgrade_to_trixie() {
    cp /root/upgrade/sources.list /etc/apt/sources.list
    rm -f /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
    cp /root/upgrade/lists/*_* /var/lib/apt/lists/
    cp /root/upgrade/archives/*.deb /var/cache/apt/archives/
    for step in "upgrade --without-new-pkgs" full-upgrade; do
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-download -o Dpkg::Options::=--force-confdef \
            -o Dpkg::Options::=--force-confold $step >/tmp/apt 2>&1 ||
            { tail -n 30 /tmp/apt; fail "apt-get $step failed"; } || return 1
    done
    grep -q '^VERSION_CODENAME=trixie' /etc/os-release || fail "not trixie: $(cat /etc/os-release)" || return 1
    grep -E 'flarepin' /tmp/apt
    [ "$(systemctl is-enabled flarepin-bg)" = enabled ] && running ||
        fail "after the upgrade the unit is $(systemctl is-enabled flarepin-bg), $(systemctl is-active flarepin-bg)"
}

# After the upgrade's reboot: trixie's systemd runs the unit, enabled and started once.
runs_on_trixie() {
    version=$(systemctl --version | head -n 1 | cut -d' ' -f2)
    [ "$version" -ge 257 ] || fail "systemd $version runs, not trixie's" || return 1
    echo "systemd $version, $(uname -r)"
    blinks_after_reboot
}

# The package one version higher over itself: still enabled, restarted onto the new binary,
# blinking.
upgrade_over_itself() {
    before=$(pgrep -x flarepin-bg) || fail "flarepin-bg does not run" || return 1
    apt-get install -y -q /root/flarepin-next.deb >/tmp/apt 2>&1 || { cat /tmp/apt; return 1; }
    apt_clean || return 1
    installed=$(dpkg-query -W -f '${Version}' flarepin)
    [ "$installed" = "$(dpkg-deb -f /root/flarepin-next.deb Version)" ] ||
        fail "flarepin $installed installed" || return 1
    [ "$(systemctl is-enabled flarepin-bg)" = enabled ] || fail "the unit is $(systemctl is-enabled flarepin-bg)" ||
        return 1
    poll running || fail "flarepin-bg does not run after the upgrade: $(systemctl is-active flarepin-bg)" ||
        return 1
    systemctl is-active flarepin-bg || return 1
    [ "$(pgrep -x flarepin-bg)" != "$before" ] || fail "not restarted onto the new binary" || return 1
    blinks && package_files_clean
}

next_stage() { echo "$1" >"$state/stage"; echo "$n $failures" >"$state/cases"; sync; }
reboot_now() { next_stage "$1"; echo "FLAREPIN-DISTRO-REBOOT"; systemctl reboot; exit 0; }

# Whether this system's suite is one of those named.
suite_is() { # <suite>...
    for suite; do [ "$DISTRO_SUITE" = "$suite" ] && return 0; done
    return 1
}

case $stage in
    0)
        echo "# $(uname -r) $(uname -m), systemd $(systemctl --version | head -n 1 | cut -d' ' -f2), userland $(dpkg --print-architecture)"
        case_ "apt install on plain Debian: group gpio, the device given to it, the unit not enabled" install_on_plain_debian
        suite_is arch || case_ "man flarepin-bg renders" man_renders
        case_ "systemctl enable --now flarepin-bg blinks GPIO 2" enable_now_blinks
        if suite_is full arch; then
            case_ "systemctl stop stops it" stop_stops
            case_ "a device of the wrong group: the journal says what was found and what to do" wrong_group_said
            case_ "a drop-in that refuses the notification's socket: the start fails at once, the journal says why" refused_notification_said
            case_ "a drop-in that points NOTIFY_SOCKET where nothing listens: the start fails with the program's reason, not systemd's timeout" unreachable_notification_said
            case_ "under TasksMax=1, flarepin-bg names the pids cgroup that refuses its thread" tasks_max_said
        fi
        if suite_is upgrade; then
            case_ "the upgrade to trixie with the unit enabled and running: still enabled and running" upgrade_to_trixie
        fi
        reboot_now 1
        ;;
    *)
        if suite_is upgrade; then
            case_ "after the upgrade's reboot: trixie's systemd starts it once, and it blinks" runs_on_trixie
            case_ "the package one version higher over itself: enabled, running, blinking" upgrade_over_itself
            finish
            echo "FLAREPIN-DISTRO-DONE status $?"
            exit 0
        fi
        case_ "enabled, it blinks after reboot $stage of $DISTRO_REBOOTS, the I2C driver bound first" blinks_after_reboot
        [ "$stage" -lt "$DISTRO_REBOOTS" ] && reboot_now $((stage + 1))
        if suite_is full arch; then
            case_ "as shipped, under its watchdog, the same process blinks for two minutes" two_minutes_without_a_watchdog_kill
        fi
        if suite_is full; then
            case_ "the package one version higher over itself: enabled, running, blinking" upgrade_over_itself
            case_ "apt remove while it runs stops it, and the device is the system's again" remove_stops_it
            case_ "apt purge leaves no file and no symlink" purge_leaves_nothing
            case_ "apt install where group and rule are there already, enable --now blinks" install_like_raspberry_pi_os
            case_ "enabled, it starts when its device appears late; not enabled, it does not" late_device
            case_ "a Pi 5's /dev/gpiomem0: group gpio, mode 0660, and the unit's link" pi5_device_rule
        fi
        if suite_is full arch; then
            case_ "ten starts and restarts in a minute by hand all succeed" admin_restarts
            case_ "the pin taken while it runs: 101, and the restart 3 s later takes it back and blinks" taken_back_by_the_restart
            case_ "stopped, it is ended by the watchdog and restarted, blinking" watchdog_restarts
        fi
        if [ -e /root/flarepin-other.deb ] && [ "$(dpkg-deb -f /root/flarepin-other.deb Package)" = flarepin ]; then
            case_ "the other architecture's package in its place and back, running throughout" crossgrade_keeps_it_running
        elif [ -e /root/flarepin-other.deb ]; then
            case_ "the other build's package in its place and back, running throughout; purges touch neither" switch_builds
        fi
        if suite_is full; then
            case_ "the package one version higher, then apt purge: the system as before the install" upgrade_then_purge
        fi
        finish
        echo "FLAREPIN-DISTRO-DONE status $?"
        ;;
esac
