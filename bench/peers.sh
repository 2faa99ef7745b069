#!/bin/sh
# The peers a user would pick instead of flarepin on a Pi, as Debian ships them for armhf:
# libgpiod's gpioset and Python with libgpiod's binding, with the shared libraries they load, and
# strace for counting the system calls of a start-up. Unpacked, never installed, into a folder
# kept in the cache, which the benchmark lays over the emulated board's root.
#   bench/peers.sh <folder>
# Needs the host's armhf lists, which the board's fetch sets up.
set -eu
root=$1
packages="gpiod libgpiod2 python3-libgpiod python3.11-minimal libpython3.11-minimal libexpat1
          zlib1g libc6 libgcc-s1 libstdc++6 strace"
key=$(for p in $packages; do apt-cache show --no-all-versions "$p:armhf" | sed -n 's/^Version: //p'; done |
    md5sum | cut -c1-12)
[ "$(cat "$root/.unpacked" 2>/dev/null)" = "$key" ] && exit 0
echo "bench: unpacking the peers' armhf packages into $root" >&2
rm -rf "$root"
mkdir -p "$root/.debs"
chmod 777 "$root/.debs" # apt's download user writes here
list=""
for p in $packages; do list="$list $p:armhf"; done
# shellcheck disable=SC2086
(cd "$root/.debs" && apt-get download -q $list 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) ||
    { echo "bench: apt-get download failed" >&2; exit 1; }
for deb in "$root"/.debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
rm -rf "$root/.debs"
# What the packages' maintainer scripts would have made: the name python3.
ln -sf python3.11 "$root/usr/bin/python3"
echo "$key" >"$root/.unpacked"
