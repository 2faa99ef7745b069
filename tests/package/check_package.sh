#!/bin/sh
# Checks the Debian package as a Raspberry Pi user would install it: its control fields and
# file list, lintian, the man pages, and the systemd unit.
# usage: check_package.sh <package.deb> <version>
set -u
deb=$1 version=$2
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
check() { # <what> <command...>: passes when the command succeeds
    what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}

field() { dpkg-deb -f "$deb" "$1"; }
name=$(basename "$deb" | cut -d_ -f1)
check "package name $name" [ "$(field Package)" = "$name" ]
if [ "$name" != flarepin ]; then
    for relation in Provides Conflicts Replaces; do
        check "$relation flarepin, so that exactly one is installed" [ "$(field $relation)" = flarepin ]
    done
fi
check "version $version" [ "$(field Version)" = "$version" ]
check "architecture armhf" [ "$(field Architecture)" = armhf ]
check "no dependencies (static binaries)" [ -z "$(field Depends)$(field Pre-Depends)" ]
check "maintainer" [ -n "$(field Maintainer)" ]
check "a description beyond the synopsis" [ "$(field Description | wc -l)" -gt 3 ]

expected="./usr/bin/flarepin-bg
./usr/bin/flarepin-loop
./usr/lib/systemd/system/flarepin-bg.service
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
./usr/share/lintian/overrides/$name
./usr/share/man/man1/flarepin-bg.1.gz
./usr/share/man/man1/flarepin-loop.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$files" = "$expected" ]; then ok "file list"; else bad "file list:"; echo "$files"; fi
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
check "every file owned by root" [ -z "$owners" ]

lint=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges')
if [ -z "$lint" ]; then ok "lintian: no error or warning"; else bad "lintian:"; echo "$lint"; fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for page in flarepin-loop flarepin-bg; do
    source="$root/usr/share/man/man1/$page.1.gz"
    warnings=$(zcat "$source" | groff -man -ww -z 2>&1)
    check "$page(1) renders without warnings" [ -z "$warnings" ]
    [ -z "$warnings" ] || echo "$warnings"
    text=$(man -l -Tutf8 "$source" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION ACCESS "EXIT STATUS" SIGNALS ENVIRONMENT; do
        printf '%s\n' "$text" | grep -q "^$section" || bad "$page(1) has no $section section"
    done
    for fact in 101 /dev/gpiomem gpio /dev/mem iomem=relaxed FLAREPIN_BACKTRACE "last level"; do
        printf '%s\n' "$text" | grep -qF -- "$fact" || bad "$page(1) does not mention $fact"
    done
done

# systemd-analyze needs the standard targets under the root it checks.
cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/" 2>/dev/null
unit="$root/usr/lib/systemd/system/flarepin-bg.service"
report=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1)
if [ $? -eq 0 ] && [ -z "$report" ]; then ok "the unit verifies"; else bad "unit:"; echo "$report"; fi
grep -q '^DynamicUser=yes' "$unit" && grep -q '^SupplementaryGroups=gpio' "$unit" &&
    ! grep -q '^PrivateDevices=yes' "$unit"
check "the unit runs without root, in group gpio, with /dev/gpiomem reachable" [ $? -eq 0 ]
exposure=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for flarepin-bg.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
check "the unit's exposure is low (below 2.0)" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 2.0) }'
[ -d "$root/etc/systemd/system/multi-user.target.wants" ] && bad "the package enables the unit"

[ "$failures" -eq 0 ] || { echo "$failures package check(s) failed"; exit 1; }
