#!/bin/sh
# Adds the Built-Using field, which CPack has no setting for, to the package CPack made, and builds
# it anew with dpkg-deb from the same files, as Debian's own tools build a package.
# usage: built_using.sh <package.deb> <Built-Using value>
set -eu
deb=$1 built_using=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --raw-extract "$deb" "$tree/root"
# After Depends, where dpkg-gencontrol puts it.
awk -v field="Built-Using: $built_using" '{ print } /^Depends:/ { print field }' \
    "$tree/root/DEBIAN/control" >"$tree/control"
grep -q '^Built-Using:' "$tree/control" || { echo "built_using: no Depends in $deb" >&2; exit 1; }
cat "$tree/control" >"$tree/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip --build "$tree/root" "$deb" >/dev/null
