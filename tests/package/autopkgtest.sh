#!/bin/bash
# The package's own autopkgtest (debian/tests), run by autopkgtest with its chroot runner: the
# package installed by autopkgtest in a bookworm root of the host's architecture, with the
# package's architecture added to the root's dpkg, and tried there as a user would. The programs
# run through qemu-user-static by a binfmt_misc handler in a namespace of the test's own
# (tests/distro/foreign): the host's binfmt_misc is left as it is. The root, with the test's
# Depends, is made once with mmdebstrap from Debian's archive as the machine's apt reaches it and
# kept in the cache (FLAREPIN_CACHE, else ~/.cache/flarepin); each run unpacks it anew.
# Where the kernel gives a user namespace no binfmt_misc (before Linux 6.7) and the host has no
# handler, it says so and is skipped.
# usage: autopkgtest.sh <checkout> <package.deb>
set -uo pipefail
top=$1 deb=$2
say() { printf 'autopkgtest: %s\n' "$*" >&2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, chroot); run scripts/test as root"
    exit 77
fi
if [ "${FLAREPIN_AUTOPKGTEST_INSIDE:-}" != yes ]; then
    FLAREPIN_AUTOPKGTEST_INSIDE=yes exec unshare --mount --propagation private bash "$0" "$@"
fi
arch=$(dpkg-deb -f "$deb" Architecture)
# shellcheck source=root.sh
. "$(dirname "$0")/root.sh"
qemu=$(qemu_user "$arch") || exit 1
foreign_skip "$qemu"
# shellcheck disable=SC1091
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages autopkgtest mmdebstrap \
    /usr/lib/binfmt.d/$qemu.conf=qemu-user-static) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
work=$(mktemp -d)
trap 'umount -R "$work/root/proc" "$work/root/dev" 2>/dev/null; rm -rf "$work"' EXIT
root="$work/root"
mkdir "$root"
# The root's Depends of the tests, which autopkgtest then finds installed, and dpkg-dev and
# apt-utils, with which it installs them: the root has no apt source but the package's.
depends=$( (printf "dpkg-dev\napt-utils\n"; sed -n 's/^Depends: *//p' "$top/debian/tests/control" | tr ',' '\n') |
    sed 's/[[:space:]]//g; /^@$/d; /^flarepin/d; /^$/d' | sort -u | tr '\n' ',')
unpacked_root autopkgtest-bookworm bookworm minbase "${depends%,}" "$root" || exit 1
mount --rbind /proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1
: >"$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*
chroot "$root" dpkg --add-architecture "$arch" || exit 1
# The tests and the control file that names the package, without the rest of the tree.
mkdir -p "$work/source"
cp -r "$top/debian" "$work/source/"
# autopkgtest's temporary files in /tmp, the host's and the root's: the chroot takes the caller's
# TMPDIR along, which is no folder of the root, and autopkgtest's exchange with the testbed
# breaks on a path with a space. autopkgtest removes its own.
status=0
TMPDIR=/tmp "$top/tests/distro/foreign" "$qemu" autopkgtest --output-dir="$work/out" "$deb" "$work/source/" \
    -- chroot "$root" >"$work/log" 2>&1 || status=$?
summary=$(sed -n '/@@@ summary/,$p' "$work/log" | grep -E '^[a-z0-9-]+ +[A-Z]+')
if [ "$status" -eq 0 ] && [ -n "$summary" ] &&
    ! printf '%s\n' "$summary" | grep -qvE '^[a-z0-9-]+ +PASS( |$)'; then
    grep -E '^(ok|FAIL): ' "$work/out/installed-stdout"
    echo "ok: autopkgtest passes $(basename "$deb"): $summary"
else
    tail -n 40 "$work/log"
    echo "FAIL: autopkgtest on $(basename "$deb") (status $status)"
    exit 1
fi
