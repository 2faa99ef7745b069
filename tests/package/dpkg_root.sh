#!/bin/sh
# The package installed, removed and purged by dpkg alone into another root (DPKG_ROOT, the
# maintainer scripts run outside it, as an installer or a debootstrap-like tool runs them): each
# step succeeds, the root's own state goes with the purge, and the running system is left alone,
# its services and devices (no systemctl, no udevadm) and its /var/lib/flarepin. With a second
# package (flarepin-armv6 for flarepin), dpkg alone switches to it and back again.
# usage: dpkg_root.sh <package.deb> [<other package.deb>]
#
# It runs in a mount namespace of its own, whose /var/lib and /run are fresh: the running
# system's stand-in /var/lib/flarepin, and the marks of a system under systemd and udev. Nothing
# of the host changes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIPPED: dpkg installs into a root as root only"
        exit 77
    fi
    exec unshare --mount --propagation private sh "$here/dpkg_root.sh" --inside "$@"
fi
shift
deb=$1 other=${2:-}
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }

mount -t tmpfs tmpfs /var/lib || exit 1
# A running system under systemd and udev, as the scripts tell one.
mount -t tmpfs tmpfs /run || exit 1
mkdir -p /run/systemd/system /run/udev
mkdir /var/lib/flarepin
echo "the running system's" >/var/lib/flarepin/devices
work=$(mktemp -d)
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$work/bin"
: >"$root/var/lib/dpkg/status"
# The users and groups of a base system, which the group gpio joins.
echo "root:x:0:0:root:/root:/bin/sh" >"$root/etc/passwd"
echo "root:x:0:" >"$root/etc/group"
echo "root:*::0:99999:7:::" >"$root/etc/shadow"
echo "root:*::" >"$root/etc/gshadow"
# The running system's managers, as the scripts would call them: each call is written down.
for tool in systemctl udevadm deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
    chmod 755 "$work/bin/$tool"
done
: >"$work/calls"

dpkg_in_root() { # <what> <dpkg arguments...>
    what=$1
    shift
    if PATH="$work/bin:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends \
        --force-architecture --log=/dev/null "$@" >"$work/out" 2>&1; then
        ok "$what"
    else
        cat "$work/out"
        bad "$what"
    fi
}

name=$(dpkg-deb -f "$deb" Package)
dpkg_in_root "dpkg -i $(basename "$deb") into the root" -i "$deb"
[ -e "$root/usr/lib/systemd/system/flarepin-bg.service" ] && ok "the unit is in the root" ||
    bad "the unit is not in the root"
grep -q '^gpio:' "$root/etc/group" && ok "group gpio in the root's /etc/group" ||
    bad "no group gpio in the root's /etc/group"
if [ -n "$other" ]; then
    other_name=$(dpkg-deb -f "$other" Package)
    dpkg_in_root "dpkg -i $(basename "$other") in its place" -i "$other"
    dpkg_in_root "dpkg -i $(basename "$deb") back again" -i "$deb"
    dpkg_in_root "$other_name is purged" -P "$other_name"
fi
mkdir -p "$root/var/lib/flarepin"
: >"$root/var/lib/flarepin/devices"
dpkg_in_root "dpkg -r $name" -r "$name"
dpkg_in_root "dpkg -P $name" -P "$name"
[ ! -e "$root/var/lib/flarepin" ] && ok "the purge took the root's /var/lib/flarepin" ||
    bad "the purge left the root's /var/lib/flarepin"
[ "$(cat /var/lib/flarepin/devices 2>/dev/null)" = "the running system's" ] &&
    ok "the running system's /var/lib/flarepin is left alone" ||
    bad "the running system's /var/lib/flarepin was touched"
if [ -s "$work/calls" ]; then
    cat "$work/calls"
    bad "the scripts called the running system's managers"
else
    ok "no call of systemctl, udevadm or deb-systemd-invoke on the running system"
fi
rm -rf "$work"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
