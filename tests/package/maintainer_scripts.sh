#!/bin/bash
# The package's maintainer scripts where Debian runs them outside a booted Raspberry Pi.
# First the scripts alone, in a mount namespace of our own whose /dev, /run, /var/lib and /etc
# are stand-ins: preinst's install with no gpiomem device and with one (recorded), with group gpio
# there already, and with /var/lib/flarepin read-only or missing; each time postrm's abort-install
# takes away what preinst made, the device as it was. Then dpkg itself in a chroot without any
# gpiomem device, running systemd or udevd, as an image builder or a container build installs:
# the first dpkg -i installs, a remove and purge leave nothing, an immutable /var/lib/flarepin
# fails neither, and an unpack that fails leaves nothing of preinst's behind. The chroot is a
# bookworm root of the host's architecture with systemd, made once with mmdebstrap from Debian's
# archive as the machine's apt reaches it and kept in the cache (FLAREPIN_CACHE, else
# ~/.cache/flarepin); its dpkg takes the package's architecture, whose programs no script runs.
# usage: maintainer_scripts.sh <package.deb>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
say() { printf 'maintainer_scripts: %s\n' "$*" >&2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the scripts run as root, in a mount namespace and a chroot; run scripts/test as root"
    exit 77
fi
if [ "${FLAREPIN_SCRIPTS_INSIDE:-}" != yes ]; then
    FLAREPIN_SCRIPTS_INSIDE=yes exec unshare --mount --propagation private bash "$0" "$@"
fi
deb=$1
name=$(dpkg-deb -f "$deb" Package)
arch=$(dpkg-deb -f "$deb" Architecture)
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
check() { # <what> <command...>
    local what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}
work=$(mktemp -d)
trap 'umount -R "$work/root/proc" "$work/root/dev" 2>/dev/null; chattr -R -i "$work" 2>/dev/null; rm -rf "$work"' EXIT
dpkg-deb -e "$deb" "$work/control"

# --- The scripts alone, on stand-ins of the running system's /dev, /run, /var/lib and /etc.
cp -a /etc "$work/etc"
mount --bind "$work/etc" /etc && mount -t tmpfs tmpfs /var/lib && mount -t tmpfs tmpfs /run &&
    mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 || exit 1
state=/var/lib/flarepin

script() { # <script> <arguments...>: as dpkg runs it; its output in $work/out
    local which=$1
    shift
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DPKG_MAINTSCRIPT_NAME="$which" \
        DPKG_MAINTSCRIPT_PACKAGE="$name" sh "$work/control/$which" "$@" >"$work/out" 2>&1
}
runs() { # <what> <script> <arguments...>
    local what=$1
    shift
    if script "$@"; then ok "$what"; else cat "$work/out"; bad "$what"; fi
}
group_gpio() { grep -q '^gpio:' /etc/group; }
no_group_gpio() { ! group_gpio; }
fresh() { # no group gpio, nothing in /var/lib, no device
    groupdel gpio 2>/dev/null
    rm -rf "${state:?}" /dev/gpiomem*
}
device_is() { # <device> <uid gid mode>
    [ "$(stat -c '%u %g %a' "$1" 2>/dev/null)" = "$2" ]
}

fresh
runs "preinst install with no gpiomem device" preinst install
check "  group gpio made" group_gpio
check "  an empty record of the devices" sh -c "[ -f $state/devices ] && [ ! -s $state/devices ]"
runs "  postrm abort-install" postrm abort-install
check "  which takes the group away" no_group_gpio
check "  and /var/lib/flarepin" test ! -e "$state"

fresh
mknod -m 600 /dev/gpiomem c 240 0
runs "preinst install with /dev/gpiomem, root:root 600" preinst install
check "  the device recorded" [ "$(cat "$state/devices" 2>/dev/null)" = "/dev/gpiomem 0 0 600" ]
# The rule applied meanwhile, as udevd may at any device's event once the rule is unpacked.
chgrp gpio /dev/gpiomem && chmod 660 /dev/gpiomem
runs "  postrm abort-install" postrm abort-install
check "  the device as it was" device_is /dev/gpiomem "0 0 600"
check "  the group taken away" no_group_gpio
check "  /var/lib/flarepin taken away" test ! -e "$state"

fresh
groupadd --system gpio
runs "preinst install with group gpio there already (Raspberry Pi OS)" preinst install
runs "  postrm abort-install" postrm abort-install
check "  which leaves the group that was there" group_gpio

fresh
mkdir -p "$state" && mount --bind "$state" "$state" && mount -o remount,bind,ro "$state"
runs "preinst install with /var/lib/flarepin read-only" preinst install
check "  says that removal cannot put the devices back" grep -q "cannot write $state/devices" "$work/out"
runs "  postrm remove" postrm remove
runs "  postrm purge" postrm purge
runs "  postrm abort-install" postrm abort-install
umount "$state"

fresh
for arguments in remove purge abort-install "abort-upgrade 0.0.1"; do
    # shellcheck disable=SC2086
    runs "postrm $arguments with no /var/lib/flarepin" postrm $arguments
done
fresh
umount /etc /var/lib /run /dev

# --- dpkg in a chroot without a gpiomem device, a running systemd or udevd.
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages mmdebstrap) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
# shellcheck source=root.sh
. "$here/root.sh"
root="$work/root"
mkdir "$root"
unpacked_root chroot-bookworm bookworm minbase systemd "$root" || exit 1
mount -t proc proc "$root/proc" && mount -t tmpfs tmpfs "$root/dev" || exit 1
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9; do
    IFS=: read -r node major minor <<<"$node"
    mknod -m 666 "$root/dev/$node" c "$major" "$minor"
done
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@" >"$work/out" 2>&1; }
dpkg_in_root() { # <what> <dpkg arguments...>
    local what=$1
    shift
    if in_root dpkg "$@"; then ok "$what"; else cat "$work/out"; bad "$what"; fi
}
status() { chroot "$root" dpkg-query -W -f '${db:Status-Abbrev}' "$name" 2>/dev/null | tr -d ' '; }
in_root dpkg --add-architecture "$arch"
deb_in_root=/tmp/$(basename "$deb")

dpkg_in_root "dpkg -i $(basename "$deb") in a chroot with no gpiomem device" -i "$deb_in_root"
check "  installed (ii) the first time" [ "$(status)" = ii ]
check "  group gpio in the chroot" grep -q '^gpio:' "$root/etc/group"
check "  nothing left of preinst's own" test ! -e "$root$state/made-by-preinst"
check "  an empty record of the devices" sh -c "[ -f '$root$state/devices' ] && [ ! -s '$root$state/devices' ]"
dpkg_in_root "dpkg -r $name" -r "$name"
dpkg_in_root "dpkg -P $name" -P "$name"
check "  the purge took /var/lib/flarepin" test ! -e "$root$state"
check "  and the package is gone" [ -z "$(status)" ]

dpkg_in_root "dpkg -i again" -i "$deb_in_root"
if chattr +i "$root$state" 2>/dev/null; then
    dpkg_in_root "dpkg -r with /var/lib/flarepin immutable" -r "$name"
    check "  removed (rc)" [ "$(status)" = rc ]
    dpkg_in_root "dpkg -P with /var/lib/flarepin immutable" -P "$name"
    check "  purged" [ -z "$(status)" ]
    chattr -i "$root$state"
else
    echo "note: $(stat -f -c %T "$root") takes no chattr +i: the immutable folder not tried"
    dpkg_in_root "dpkg -P" -P "$name"
fi
rm -rf "${root:?}$state"
groupdel --prefix "$root" gpio

# An unpack that fails after preinst (a program that another package ships already): dpkg runs
# postrm abort-install, which takes away what preinst made.
mkdir -p "$work/other/DEBIAN" "$work/other/usr/bin"
printf 'Package: flarepin-other\nVersion: 1\nArchitecture: all\nMaintainer: none <none@flarepin.invalid>\nDescription: a program of the same name\n' \
    >"$work/other/DEBIAN/control"
: >"$work/other/usr/bin/flarepin-loop"
dpkg-deb --root-owner-group -b "$work/other" "$root/tmp/other.deb" >/dev/null || exit 1
dpkg_in_root "a package with a /usr/bin/flarepin-loop of its own" -i /tmp/other.deb
if in_root dpkg -i "$deb_in_root"; then
    bad "dpkg -i over another package's file succeeded"
else
    ok "dpkg -i over another package's file fails"
fi
check "  the package is not installed ($(status))" grep -qxE '|.n' <<<"$(status)"
check "  group gpio taken away" sh -c "! grep -q '^gpio:' '$root/etc/group'"
check "  /var/lib/flarepin taken away" test ! -e "$root$state"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
