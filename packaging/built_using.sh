#!/bin/sh
# Adds what CPack has no setting for to the control file of the package CPack made: Built-Using,
# Multi-Arch: foreign (the programs' interface is the same on every architecture), and the
# Installed-Size that dpkg-gencontrol would count; then builds the package anew with dpkg-deb from
# the same files, as Debian's own tools build a package.
# usage: built_using.sh <package.deb> <Built-Using value>
set -eu
deb=$1 built_using=$2
here=$(dirname "$0")
# shellcheck source=installed_size.sh
. "$here/installed_size.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --raw-extract "$deb" "$tree/root"
size=$(installed_size "$tree/root")
# Built-Using after Depends, where dpkg-gencontrol puts it; Multi-Arch after Architecture.
awk -v field="Built-Using: $built_using" -v size="$size" '
    /^Installed-Size:/ { print "Installed-Size: " size; next }
    { print }
    /^Depends:/ { print field }
    /^Architecture:/ { print "Multi-Arch: foreign" }' \
    "$tree/root/DEBIAN/control" >"$tree/control"
grep -q '^Built-Using:' "$tree/control" || { echo "built_using: no Depends in $deb" >&2; exit 1; }
grep -q '^Installed-Size:' "$tree/control" || { echo "built_using: no Installed-Size in $deb" >&2; exit 1; }
cat "$tree/control" >"$tree/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip --build "$tree/root" "$deb" >/dev/null
