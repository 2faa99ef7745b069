#!/bin/sh
# The source package, as Debian's tools take it and as scripts/build makes it: dpkg-buildpackage
# -S on the build machine, the same bytes from two copies at other paths and under other umasks;
# then, unpacked with dpkg-source -x, dpkg-buildpackage -B --host-arch <arch> builds the binary
# packages, which must be these builds' own, byte for byte (the packages of scripts/test are the
# packages users get), and debian/rules clean leaves the unpacked tree as it came. lintian
# --pedantic finds no tag, but those overridden with a reason, in either .changes and what they
# list, bookworm's and trixie's.
# usage: source_package.sh <source tree> <architecture> <package or -dbgsym package of this build>...
set -u
top=$1 arch=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
# shellcheck source=../../scripts/packages.sh
. "$top/scripts/packages.sh"
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
# Every tag lintian gives, pedantic and informational ones too, but two, each of one release's
# lintian: bookworm's notes that the unit has no init.d script beside it, a tag that trixie's no
# longer has and whose override it calls an error (packaging/lintian-overrides says why there is
# none); trixie's notes as unused the override of the tag that bookworm's gives for trixie's
# Standards-Version (debian/source/lintian-overrides). Those found alone fail nothing.
lint() { # <.changes>
    lintian --pedantic -I --fail-on error,warning,info,pedantic "$1" >"$work/lint" 2>&1
    status=$?
    lint=$(grep -v -e 'running with root privileges' \
        -e '^I: flarepin[a-z0-9-]*: package-supports-alternative-init-but-no-init.d-script ' \
        -e '^I: flarepin source: unused-override newer-standards-version ' \
        -e '^N: 0 hints overridden; 1 unused override$' "$work/lint")
    if [ -z "$lint" ] && { [ "$status" -eq 0 ] || [ -s "$work/lint" ]; }; then
        ok "lintian --pedantic on $(basename "$1"): no tag"
    else
        bad "lintian on $(basename "$1"):"; echo "$lint"
    fi
}

# The source, twice: the tarball and the .dsc are the same bytes.
for copy in source:022 other-path-src2:077; do
    folder=${copy%:*} mask=${copy#*:}
    mkdir -p "$work/$folder"
    if (umask "$mask" && source_package "$top" "$work/$folder" >/dev/null); then
        ok "dpkg-buildpackage -S in $folder/flarepin-$version under umask $mask"
    else
        bad "dpkg-buildpackage -S"
        exit 1
    fi
done
for made in "flarepin_$version.tar.xz" "flarepin_$version.dsc"; do
    if cmp -s "$work/source/$made" "$work/other-path-src2/$made"; then
        ok "$made: the same bytes from another path and umask"
    else
        bad "$made differs between the two copies"
    fi
done
lint "$work/source/flarepin_${version}_source.changes"

# The binaries from the source package unpacked.
unpacked="$work/$arch/flarepin-$version"
dpkg-source --no-check -x "$work/source/flarepin_$version.dsc" "$work/pristine" >/dev/null 2>&1
if binary_packages "$work/source/flarepin_$version.dsc" "$work/$arch" "$arch"; then
    ok "dpkg-buildpackage -B --host-arch $arch"
else
    bad "dpkg-buildpackage -B --host-arch $arch"
    exit 1
fi
if grep -E '(warning|error):' "$work/$arch/build.log" | grep -v 'does not match CC system type'; then
    bad "dpkg-buildpackage's warnings above"
fi
for made in "$work/$arch/flarepin_${version}_$arch.buildinfo" "$work/$arch/flarepin_${version}_$arch.changes"; do
    if [ -s "$made" ]; then ok "$(basename "$made")"; else bad "no $(basename "$made")"; fi
done
listed=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* \(.*\.d\?deb\)$/\1/p' \
    "$work/$arch/flarepin_${version}_$arch.changes" | sort)
expected=$(for package in "$@"; do basename "$package"; done | sort)
if [ "$listed" = "$expected" ]; then ok "the .changes lists this build's packages"; else
    bad "the .changes lists: $(echo $listed), this build made: $(echo $expected)"; fi
for package in "$@"; do
    if cmp -s "$package" "$work/$arch/$(basename "$package")"; then
        ok "$(basename "$package"): the same bytes as this build's"
    else
        bad "$(basename "$package"): not this build's (diffoscope tells how)"
    fi
done
lint "$work/$arch/flarepin_${version}_$arch.changes"

# Trixie's lintian on both, where this runs as root.
"$top/tests/package/lintian_trixie.sh" --pedantic "$work/source/flarepin_${version}_source.changes" \
    "$work/$arch/flarepin_${version}_$arch.changes"
case $? in
    0) ok "trixie's lintian --pedantic on both .changes: no tag" ;;
    77) echo "skipped: trixie's lintian (not root)" ;;
    *) bad "trixie's lintian on the .changes" ;;
esac

# clean, on this machine, whatever the architecture: nothing of the build is left.
if (cd "$unpacked" && debian/rules clean) >"$work/clean.log" 2>&1; then
    left=$(diff -r "$work/pristine" "$unpacked")
    if [ -z "$left" ]; then ok "debian/rules clean leaves the tree as it was unpacked"; else
        bad "debian/rules clean leaves:"; echo "$left"; fi
else
    cat "$work/clean.log"
    bad "debian/rules clean failed"
fi
[ "$failures" -eq 0 ] || { echo "$failures source package check(s) failed"; exit 1; }
