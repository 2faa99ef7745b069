#!/bin/sh
# The package and its -dbgsym package made again from the same build, at another time, in another
# time zone, folder and umask: they must be the same bytes. Their programs are the ones the tests
# ran (bin/), and neither they nor their debug information name the checkout's path.
# usage: reproducible.sh <package.deb> <-dbgsym package> <checkout> <architecture>
#                        <preset>=<build folder>
set -u
deb=$1 ddeb=$2 checkout=$3 arch=$4 built=$5
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=../../scripts/packages.sh
. "$checkout/scripts/packages.sh"

# A second apart at least, so that a time stamp taken from the clock would differ.
sleep 1
if (umask 077 && TZ=Pacific/Kiritimati packages_of_builds "$checkout" "$out/again" "$arch" "$built" 2>/dev/null); then
    for file in "$deb" "$ddeb"; do
        again="$out/again/$(basename "$file")"
        if cmp -s "$file" "$again"; then
            ok "$(basename "$file") made again under umask 077 is the same: $(sha256sum <"$file" | cut -c1-16)"
        else
            bad "$(basename "$file") made again differs"
            ls -l "$file" "$again"
        fi
    done
else
    bad "dpkg-buildpackage failed:"
    tail -n 30 "$out/again/build.log"
fi

# DEB_BUILD_OPTIONS=nostrip: the programs as linked, with their debug information, and no -dbgsym
# package.
if (DEB_BUILD_OPTIONS=nostrip packages_of_builds "$checkout" "$out/nostrip" "$arch" "$built" 2>/dev/null); then
    mkdir "$out/nostrip/files"
    dpkg-deb -x "$out/nostrip/$(basename "$deb")" "$out/nostrip/files"
    if cmp -s "${built#*=}/debug/flarepin-bg" "$out/nostrip/files/usr/bin/flarepin-bg" &&
        [ ! -e "$out/nostrip/$(basename "$ddeb")" ]; then
        ok "nostrip: the programs unstripped, no -dbgsym package"
    else
        bad "nostrip: the programs stripped, or a -dbgsym package made"
    fi
else
    bad "dpkg-buildpackage failed with nostrip:"
    tail -n 30 "$out/nostrip/build.log"
fi

mkdir "$out/files"
dpkg-deb -x "$deb" "$out/files"
dpkg-deb -x "$ddeb" "$out/files"
for program in flarepin-loop flarepin-bg; do
    if cmp -s "${built#*=}/bin/$program" "$out/files/usr/bin/$program"; then
        ok "$program is the one the tests ran, byte for byte"
    else
        bad "$program in the package is not ${built#*=}/bin/$program"
    fi
done
# Neither the programs nor their debug information name the folder they were built in: the
# debug information's file names are relative to the checkout, from a compilation folder ".".
named=$(grep -rlF "$checkout" "$out/files/usr/bin" | sed "s|^$out/files||")
if [ -z "$named" ]; then ok "the programs do not name the checkout's path"; else bad "these name $checkout: $named"; fi
for debug in "$out"/files/usr/lib/debug/.build-id/*/*.debug; do
    readelf --debug-dump=info --debug-dump=line "$debug" >"$out/dwarf" 2>/dev/null
    dirs=$(sed -n 's/.*DW_AT_comp_dir *: *\(([^)]*): \)\{0,1\}//p' "$out/dwarf" | sort -u | tr '\n' ' ')
    if grep -qF "$checkout" "$out/dwarf" || [ "$dirs" != ". " ]; then
        bad "$(basename "$debug"): compilation folders $dirs"
        grep -F "$checkout" "$out/dwarf" | head -n 3
    else
        ok "$(basename "$debug"): file names relative to the checkout"
    fi
done

[ "$failures" -eq 0 ]
