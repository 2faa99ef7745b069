#!/bin/sh
# The source package, as Debian's tools take it and as scripts/build makes it: dpkg-buildpackage
# -S on the build machine, the same bytes from two copies at other paths and under other umasks;
# then, unpacked with dpkg-source -x, dpkg-buildpackage -B --host-arch <arch> builds the binary
# packages, which must be these builds' own, byte for byte (the packages of scripts/test are the
# packages users get), and debian/rules clean leaves the unpacked tree as it came. lintian
# --pedantic finds no tag, but those overridden with a reason, in either .changes and what they
# list, bookworm's and trixie's. blhc finds Debian's build flags on every compiler line.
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
# Every tag lintian gives, pedantic and informational ones too, but one of trixie's lintian: it
# notes as unused the override of the tag that bookworm's gives for trixie's Standards-Version
# (debian/source/lintian-overrides). Found alone, it fails nothing.
lint() { # <.changes>
    # lintian's temporary files in the work folder: bookworm's leaves some behind (mldbm-elf-*).
    TMPDIR=$work lintian --pedantic -I --fail-on error,warning,info,pedantic "$1" >"$work/lint" 2>&1
    status=$?
    lint=$(grep -v -e 'running with root privileges' \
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
# But the linker's note on googletest's getaddrinfo in the static unit tests.
if grep -E '(warning|error):' "$work/$arch/build.log" | grep -v 'does not match CC system type' |
    grep -v "^/usr/src/googletest/.*'getaddrinfo' in statically linked"; then
    bad "dpkg-buildpackage's warnings above"
fi
# The bare binaries where the README says scripts/build leaves them, as it runs this same build
# in build/packages/<arch>: each preset's bin/ in the unpacked tree.
case $arch in
    armhf) presets="armhf armv6" ;;
    *) presets=$arch ;;
esac
for preset in $presets; do
    folder="build/packages/$arch/flarepin-$version/build/$preset/bin/"
    grep -qF "\`$folder\`" "$top/README.md" || bad "README.md does not name $folder"
    for program in flarepin-loop flarepin-bg; do
        if [ -x "$unpacked/build/$preset/bin/$program" ]; then ok "$folder$program"; else
            bad "no $folder$program, which README.md names"; fi
    done
done
# blhc, Debian's check of a build log, finds every compiler line (the build is verbose) with
# dpkg-buildflags' flags. Its --all checks, PIE and immediate binding, are not asked:
# docs/contributing.md gives the figures for which the static programs have neither.
blhc=$(blhc --arch="$arch" "$work/$arch/build.log" 2>&1)
status=$?
lines=$(grep -c -- '-g++ .* -c ' "$work/$arch/build.log")
if [ "$status" -eq 0 ] && [ -z "$blhc" ] && [ "$lines" -gt 0 ]; then
    ok "blhc on the build log: $lines compiler lines, no flag missing"
else
    bad "blhc on the build log (status $status, $lines compiler lines):"
    printf '%s\n' "$blhc" | cut -c1-300 | head -n 5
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
