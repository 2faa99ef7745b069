#!/bin/bash
# The quick start on Debian 13 "trixie" as a newcomer takes it: in a fresh trixie root of the
# host's architecture, made by mmdebstrap (as debootstrap makes a system: the packages of priority
# important and above, with git) from Debian's archive as this machine's apt reaches it, this
# checkout's files as a clone has them, and as root there:
# scripts/build, scripts/demo on a board (the Pi 4 unless named, whose QEMU 10 is trixie's own;
# the blink must show), and the host layers as scripts/test runs them (host, host-asan,
# host-tsan; but this test). Each installs what it needs itself, from trixie's archive. The root is made once
# and kept in the cache (FLAREPIN_CACHE, else ~/.cache/flarepin; a change of the archive makes it
# anew); each run unpacks it afresh, enters it in mount and PID namespaces of its own, with /proc
# and /dev, and removes it afterwards: nothing of it stays on the host.
# usage: trixie_root.sh <checkout> [build | demo[:<board>] | host | test]...
# (build, demo and host by default; test is the whole of scripts/test)
set -uo pipefail
top=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- build demo host
failures=0
say() { printf 'trixie_root: %s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, chroot); run scripts/test as root"
    exit 77
fi

if [ "${FLAREPIN_TRIXIE_ROOT:-}" = "" ]; then
    # shellcheck disable=SC1091
    (FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages mmdebstrap=mmdebstrap mount=mount) || exit 1
    # shellcheck disable=SC1091
    . "$top/scripts/archive.sh"
    # shellcheck source=../package/root.sh
    . "$top/tests/package/root.sh"
    work=$(mktemp -d "${TMPDIR:-/tmp}/flarepin-trixie.XXXXXX")
    root="$work/root"
    mkdir "$root"
    unpacked_root newcomer-trixie trixie important git "$root" || { rm -rf "$work"; exit 1; }
    # What a clone of this checkout holds, with what is not committed yet, in a repository of its
    # own (scripts/lint reads git's file list).
    mkdir "$root/root/flarepin"
    (cd "$top" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --no-recursion) |
        tar -C "$root/root/flarepin" -xf - || { rm -rf "$work"; exit 1; }
    # The host's name service, and its apt's settings of the archive's dates (a mirror that is a
    # snapshot): the root's apt reaches the archive as the host's does.
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' >"$root/etc/apt/apt.conf.d/99host" || true
    # The namespaces end with the run, and their mounts with them; the root goes afterwards.
    FLAREPIN_TRIXIE_ROOT=$root unshare --mount --propagation private --pid --fork bash "$0" "$top" "$@"
    status=$?
    if findmnt -rno TARGET | grep -qE "^$root(/|$)"; then
        say "something is still mounted in $root: left there"
        exit 1
    fi
    rm -rf "$work"
    exit "$status"
fi

root=$FLAREPIN_TRIXIE_ROOT
# The root a mount point of its own, as a system's is: the tests' own namespaces inside it
# (unshare --propagation private) need one.
mount --bind "$root" "$root" && mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" ||
    exit 1
inside() { # <log> <command>: the command in the root, from its clone; its output in the log
    local log=$1
    shift
    chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        sh -c "cd /root/flarepin && $*" >"$log" 2>&1
}
log_of() { echo "$root/root/$(printf '%s' "$1" | tr -c 'A-Za-z0-9.-' _).log"; }
step() { # <name> <command>: runs it, says how long it took, and the end of its log when it failed
    local name=$1 log started=$SECONDS
    log=$(log_of "$1")
    shift
    if inside "$log" "$@"; then
        echo "ok: $name on trixie ($((SECONDS - started)) s)"
    else
        tail -n 40 "$log"
        echo "FAIL: $name on trixie ($((SECONDS - started)) s)"
        failures=$((failures + 1))
    fi
}
[ "$(chroot "$root" sh -c '. /etc/os-release && echo "$VERSION_CODENAME"')" = trixie ] ||
    { echo "FAIL: the root is no trixie"; exit 1; }
chroot "$root" git -C /root/flarepin init -q && chroot "$root" git -C /root/flarepin add -A || exit 1

for what in "$@"; do
    case $what in
        build)
            step scripts/build scripts/build
            for deb in flarepin_0.1.0_armhf.deb flarepin-armv6_0.1.0_armhf.deb flarepin_0.1.0_arm64.deb; do
                [ -f "$root/root/flarepin/build/packages/$deb" ] || { echo "FAIL: scripts/build made no $deb"; failures=$((failures + 1)); }
            done ;;
        demo|demo:*)
            board=${what#demo} board=${board#:}
            step "scripts/demo --board ${board:-pi4}" scripts/demo --board "${board:-pi4}" --seconds 6
            log=$(log_of "scripts/demo --board ${board:-pi4}")
            # The blink as the demo shows it: the program's lines and the pin lit and dark.
            for shown in 'printed "on"' 'printed "off"' 'GPIO 2 HIGH  \[\*\] LED lit' 'GPIO 2 low   \[ \] LED dark'; do
                grep -q "$shown" "$log" || { echo "FAIL: the demo on the ${board:-pi4} shows no $shown"; failures=$((failures + 1)); }
            done ;;
        host)
            step "the host layers' packages" 'FLAREPIN_TOP=$PWD && . scripts/lib.sh && ensure_packages $build_packages $test_packages'
            for preset in host host-asan host-tsan; do
                step "$preset" "cmake --preset $preset -DFLAREPIN_TESTS=ON -DFLAREPIN_WERROR=ON >/dev/null &&
                    cmake --build --preset $preset &&
                    ctest --preset $preset -j\$(nproc) --no-tests=error -LE '^trixie_root\$'"
                grep 'tests passed' "$(log_of "$preset")" || true
            done ;;
        test) step scripts/test scripts/test ;;
        *) echo "unknown step $what: build, demo[:<board>], host or test"; exit 2 ;;
    esac
done
# FLAREPIN_TRIXIE_LOGS names a folder to keep the steps' logs in.
[ -z "${FLAREPIN_TRIXIE_LOGS:-}" ] || cp "$root"/root/*.log "$FLAREPIN_TRIXIE_LOGS/"
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed on trixie"
