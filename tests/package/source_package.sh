#!/bin/sh
# The source package, as Debian's tools take it: dpkg-buildpackage --host-arch <arch> in a copy
# of the tree builds it and, from it, the binary packages, which must be these builds' own, byte
# for byte (the packages of scripts/test are the packages users get); lintian finds no error or
# warning in the .changes, the .dsc and what they list.
# usage: source_package.sh <source tree> <architecture> <package.deb or .ddeb of this build>...
set -u
top=$1 arch=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
tree="$work/flarepin-$version"
mkdir "$tree"
(cd "$top" && tar -cf - --exclude=./build --exclude=./.git .) | tar -C "$tree" -xf -
case $arch in
    armhf) cc=arm-linux-gnueabihf-gcc ;;
    arm64) cc=aarch64-linux-gnu-gcc ;;
esac
if (cd "$tree" && CC=$cc dpkg-buildpackage -us -uc --host-arch "$arch") >"$work/build.log" 2>&1; then
    ok "dpkg-buildpackage --host-arch $arch"
else
    tail -n 40 "$work/build.log"
    bad "dpkg-buildpackage --host-arch $arch"
    exit 1
fi
if grep -E '(warning|error):' "$work/build.log" | grep -v 'does not match CC system type'; then
    bad "dpkg-buildpackage's warnings above"
fi
for made in "$work/flarepin_$version.dsc" "$work/flarepin_$version.tar.xz" \
    "$work/flarepin_${version}_$arch.buildinfo" "$work/flarepin_${version}_$arch.changes"; do
    if [ -s "$made" ]; then ok "$(basename "$made")"; else bad "no $(basename "$made")"; fi
done
listed=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* \(.*\.d\?deb\)$/\1/p' \
    "$work/flarepin_${version}_$arch.changes" | sort)
expected=$(for package in "$@"; do basename "$package"; done | sort)
if [ "$listed" = "$expected" ]; then ok "the .changes lists this build's packages"; else
    bad "the .changes lists: $(echo $listed), this build made: $(echo $expected)"; fi
for package in "$@"; do
    if cmp -s "$package" "$work/$(basename "$package")"; then
        ok "$(basename "$package"): the same bytes as this build's"
    else
        bad "$(basename "$package"): not this build's (diffoscope tells how)"
    fi
done
lintian --fail-on error,warning "$work/flarepin_${version}_$arch.changes" >"$work/lint" 2>&1
status=$?
lint=$(grep -v 'running with root privileges' "$work/lint")
if [ "$status" -eq 0 ] && [ -z "$lint" ]; then ok "lintian on the .changes: no error or warning"; else
    bad "lintian:"; echo "$lint"; fi
[ "$failures" -eq 0 ] || { echo "$failures source package check(s) failed"; exit 1; }
