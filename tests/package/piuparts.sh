#!/bin/bash
# piuparts on the package, in a bookworm root of the package's own architecture: installed,
# removed and purged, with nothing left behind and nothing changed that it did not own. The root's
# programs run through qemu-user-static by a binfmt_misc handler in a user namespace of the test's
# own (tests/distro/foreign), with a PID namespace of its own for piuparts' /proc: the host's
# binfmt_misc is left as it is. The root holds what the package depends on (systemd), so that
# piuparts needs no archive; it is made once with mmdebstrap from Debian's archive as the
# machine's apt reaches it and kept in the cache (FLAREPIN_CACHE, else ~/.cache/flarepin).
# Where the kernel gives a user namespace no binfmt_misc (before Linux 6.7) and the host has no
# handler, it says so and is skipped.
# usage: piuparts.sh <checkout> <package.deb>
set -uo pipefail
top=$1 deb=$2
say() { printf 'piuparts: %s\n' "$*" >&2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, piuparts); run scripts/test as root"
    exit 77
fi
if [ "${FLAREPIN_PIUPARTS_INSIDE:-}" != yes ]; then
    FLAREPIN_PIUPARTS_INSIDE=yes exec unshare --mount --propagation private bash "$0" "$@"
fi
arch=$(dpkg-deb -f "$deb" Architecture)
# shellcheck source=root.sh
. "$(dirname "$0")/root.sh"
qemu=$(qemu_user "$arch") || exit 1
foreign_skip "$qemu"
# shellcheck disable=SC1091
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages piuparts mmdebstrap \
    /usr/lib/binfmt.d/$qemu.conf=qemu-user-static) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
work=$(mktemp -d)
trap 'umount "$work/dev" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/root" "$work/tmp"
unpacked_root piuparts-bookworm bookworm minbase systemd "$work/root" "$arch" || exit 1
: >"$work/root/etc/apt/sources.list"
rm -f "$work/root"/etc/apt/sources.list.d/*
# The root's devices, made here (outside the user namespace, where they can be) in a tmpfs of the
# work folder, which piuparts binds at the same path in its chroot (--bindmount), and to which
# the root's /dev links: a user namespace may bind devices but not make them. /dev/ptmx is the
# devpts instance's that piuparts mounts.
rm -rf "${work:?}/root/dev" && mkdir -p "$work/root/dev/pts" "$work/root/dev/shm" "$work/dev" &&
    ln -s pts/ptmx "$work/root/dev/ptmx" && mount -t tmpfs -o mode=755 tmpfs "$work/dev" || exit 1
for node in null:3 zero:5 full:7 random:8 urandom:9; do
    mknod -m 666 "$work/dev/${node%:*}" c 1 "${node#*:}" &&
        ln -s "$work/dev/${node%:*}" "$work/root/dev/${node%:*}" || exit 1
done
tar -C "$work/root" -czf "$work/base.tgz" . || exit 1
rm -rf "$work/root"
if "$top/tests/distro/foreign" "$qemu" unshare --pid --fork --mount-proc \
    piuparts --arch="$arch" --bindmount="$work/dev" -d bookworm -b "$work/base.tgz" -t "$work/tmp" --keep-sources-list \
    --no-upgrade-test --no-eatmydata --do-not-verify-signatures "$deb" >"$work/log" 2>&1 &&
    grep -q "PASS: All tests" "$work/log"; then
    echo "ok: piuparts passes $(basename "$deb") (install, remove, purge, nothing left)"
else
    grep -E 'ERROR|FAIL|^  ' "$work/log" | tail -n 40
    tail -n 20 "$work/log"
    echo "FAIL: piuparts on $(basename "$deb")"
    exit 1
fi
