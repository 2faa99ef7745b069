#!/bin/sh
# Checks the Debian package as a Raspberry Pi user would install it: its control fields and
# file list, lintian, the man pages, and the systemd unit.
# usage: check_package.sh <package.deb> <version> <architecture> <system-call architecture>
set -u
deb=$1 version=$2 arch=$3 syscall_arch=$4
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
    for relation in Conflicts Replaces; do
        check "$relation flarepin, so that exactly one is installed" [ "$(field $relation)" = flarepin ]
    done
    check "Provides flarepin of its version" [ "$(field Provides)" = "flarepin (= $version)" ]
else
    for relation in Conflicts Replaces; do
        check "$relation flarepin-armv6, so that dpkg alone switches back" \
            [ "$(field $relation)" = flarepin-armv6 ]
    done
fi
check "version $version" [ "$(field Version)" = "$version" ]
check "architecture $arch" [ "$(field Architecture)" = "$arch" ]
# The binaries are static; the maintainer scripts use systemd-sysusers (which dh_installsysusers
# names), deb-systemd-helper and deb-systemd-invoke.
check "depends on what the maintainer scripts run" \
    [ "$(field Depends)" = "systemd | systemd-standalone-sysusers | systemd-sysusers, init-system-helpers (>= 1.54~)" ]
# preinst runs groupadd, which is not Essential: a preinst may rely on what it pre-depends on.
check "pre-depends on passwd, whose groupadd preinst runs" [ "$(field Pre-Depends)" = passwd ]
# dpkg-gencontrol names the source where it is not the package's own name.
source=$(field Source)
check "source package flarepin" [ "${source:-$name}" = flarepin ]
# Of the build machine's release: cross-toolchain-base and gcc-12-cross on bookworm; on trixie
# gcc-14-cross, and for armel the -ports ones.
check "Built-Using names the embedded libraries' sources, and the sources they were built from" \
    sh -c "dpkg-deb -f '$deb' Built-Using | grep -Eq '^cross-toolchain-base(-ports)? \(= [^)]+\), gcc-[0-9]+ \(= [^)]+\), gcc-[0-9]+-cross(-ports)? \(= [^)]+\), glibc \(= [^)]+\)$'"
check "Multi-Arch: foreign" [ "$(field Multi-Arch)" = foreign ]
# Installed-Size, which dpkg-gencontrol counts with the maintainer scripts, is at least what the
# package's files take: each file's size rounded up to a KiB, a KiB for every other entry.
listed=$(dpkg-deb -c "$deb" | awk '$6 != "./" { if ($1 ~ /^-/) kib += int(($3 + 1023) / 1024); else kib += 1 } END { print kib + 0 }')
check "Installed-Size $(field Installed-Size) KiB, at least what its files take ($listed)" \
    [ "$(field Installed-Size)" -ge "$listed" ]
check "no homepage that does not exist" [ -z "$(field Homepage)" ]
for script in preinst postinst prerm postrm; do
    check "$script" sh -c "dpkg-deb --ctrl-tarfile '$deb' | tar -t | grep -qx './$script'"
done
# debhelper's parts and the hand-written ones, in each package's scripts (debhelper gives
# debian/postinst to the first package only).
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst ./postrm ./prerm)
for part in "systemd-sysusers" "deb-systemd-helper update-state" "deb-systemd-helper purge" \
    "udevadm trigger --action=change" "udevadm trigger --action=add" "deb-systemd-invoke stop" \
    "deb-systemd-invoke start" "deb-systemd-invoke try-restart"; do
    printf '%s\n' "$scripts" | grep -qF -- "$part" || bad "the maintainer scripts do not run $part"
done
preinst=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./preinst)
# An upgrade leaves a running unit running until postinst restarts it: no preinst stops it.
check "preinst leaves the unit running before an upgrade" \
    sh -c '! printf "%s\n" "$1" | grep -Eq "deb-systemd-invoke|systemctl|invoke-rc.d"' - "$preinst"
# The group exists before the udev rule that names it is unpacked: preinst makes it with
# groupadd, from the text of the package's sysusers file, each of whose lines it holds.
sysusers=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/sysusers.d/flarepin.conf)
preinst_makes_the_group() {
    printf '%s\n' "$preinst" | grep -qE -- 'groupadd .*--system' || return 1
    # Not systemd's, which may be unpacked but not configured when preinst runs.
    ! printf '%s\n' "$preinst" | grep -qE -- '^[^#]*systemd-sysusers' || return 1
    lines=$(printf '%s\n' "$sysusers" | grep -v '^#' | grep .) || return 1
    printf '%s\n' "$lines" | while IFS= read -r line; do
        printf '%s\n' "$preinst" | grep -qxF -- "$line" || exit 1
    done
}
check "preinst makes the sysusers file's group before the files are unpacked" preinst_makes_the_group
check "maintainer" [ -n "$(field Maintainer)" ]
check "its files compressed with xz, as dh_builddeb compresses them" \
    sh -c "ar t '$deb' | grep -qx data.tar.xz"
check "a description beyond the synopsis" [ "$(field Description | wc -l)" -gt 3 ]

expected="./usr/bin/flarepin-bg
./usr/bin/flarepin-loop
./usr/lib/systemd/system/flarepin-bg.service
./usr/lib/sysusers.d/flarepin.conf
./usr/lib/udev/rules.d/60-flarepin-gpiomem.rules
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
./usr/share/doc/$name/examples/flarepin-bg-devmem.conf
./usr/share/lintian/overrides/$name
./usr/share/man/man1/flarepin-bg.1.gz
./usr/share/man/man1/flarepin-loop.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$files" = "$expected" ]; then ok "file list"; else bad "file list:"; echo "$files"; fi
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
check "every file owned by root" [ -z "$owners" ]

root=$(mktemp -d)
# lintian's own temporary files, which bookworm's leaves behind (mldbm-elf-*).
lintian_tmp=$(mktemp -d)
trap 'rm -rf "$root" "$lintian_tmp"' EXIT
lint=$(TMPDIR=$lintian_tmp lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges')
if [ -z "$lint" ]; then ok "lintian: no error or warning"; else bad "lintian:"; echo "$lint"; fi

dpkg-deb -x "$deb" "$root"

# The copyright file, as DEP-5: every licence named has its text, and those of the libraries
# linked into the static binaries are among the package's (tests/package/dep5_test.sh feeds
# dep5.awk the faults it must find).
copyright=$(awk -f "$(dirname "$0")/dep5.awk" "$root/usr/share/doc/$name/copyright")
faults=$(printf '%s\n' "$copyright" | grep -v '^licences: ')
check "copyright: every licence named has its text${faults:+ ($faults)}" [ -z "$faults" ]
licences=$(printf '%s\n' "$copyright" | sed -n 's/^licences: //p')
for licence in Expat LGPL-2.1+ BSD-3-clause ISC DEC "GPL-3+ with GCC-exception-3.1 exception"; do
    case " and $licences and " in
        *" and $licence and "*) ok "copyright: the package's licence includes $licence" ;;
        *) bad "copyright: the package's licence ($licences) does not include $licence" ;;
    esac
done
for page in flarepin-loop flarepin-bg; do
    source="$root/usr/share/man/man1/$page.1.gz"
    warnings=$(zcat "$source" | groff -man -ww -z 2>&1)
    check "$page(1) renders without warnings" [ -z "$warnings" ]
    [ -z "$warnings" ] || echo "$warnings"
    # Overstrike, which col -b takes out, not the escape sequences of trixie's groff 1.23.
    text=$(GROFF_NO_SGR=1 man -l -Tutf8 "$source" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION ACCESS "EXIT STATUS" DIAGNOSTICS SIGNALS ENVIRONMENT; do
        printf '%s\n' "$text" | grep -q "^$section" || bad "$page(1) has no $section section"
    done
    # The facts as words, wherever the page's lines break them.
    words=$(printf '%s\n' "$text" | tr -s ' \n' '  ')
    for fact in 101 /dev/gpiomem gpio /dev/mem iomem=relaxed FLAREPIN_BACKTRACE "last level"; do
        printf '%s\n' "$words" | grep -qF -- "$fact" || bad "$page(1) does not mention $fact"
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
grep -q '^StartLimitBurst=' "$unit" && grep -q '^ConditionPathExists=/dev/flarepin-gpiomem' "$unit"
check "the unit gives up after a few tries, and is skipped without a gpiomem device" [ $? -eq 0 ]
# A 64-bit systemd's native is arm64: the 32-bit build must name its own ABI, or it is killed.
check "the unit allows system calls of the binaries' ABI only ($syscall_arch)" \
    [ "$(sed -n 's/^SystemCallArchitectures=//p' "$unit")" = "$syscall_arch" ]
rules="$root/usr/lib/udev/rules.d/60-flarepin-gpiomem.rules"
check "the udev rule has Raspberry Pi OS's line" grep -qxF 'SUBSYSTEM=="*gpiomem*", GROUP="gpio", MODE="0660"' "$rules"
dropin="$root/usr/share/doc/$name/examples/flarepin-bg-devmem.conf"
mkdir -p "$root/etc/systemd/system/flarepin-bg.service.d"
cp "$dropin" "$root/etc/systemd/system/flarepin-bg.service.d/devmem.conf"
report=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1)
if [ $? -eq 0 ] && [ -z "$report" ]; then ok "the unit verifies with the /dev/mem drop-in"; else bad "drop-in:"; echo "$report"; fi
rm -r "$root/etc/systemd/system/flarepin-bg.service.d"
exposure=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for flarepin-bg.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
check "the unit's exposure is low (below 2.0)" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 2.0) }'
[ -d "$root/etc/systemd/system/multi-user.target.wants" ] && bad "the package enables the unit"

# Every path that the package's texts name (man pages, unit, drop-in, udev rule) is in the package.
named=$( { for page in "$root"/usr/share/man/man1/*.gz; do zcat "$page"; done
           cat "$unit" "$root"/usr/share/doc/"$name"/examples/* "$root"/usr/lib/udev/rules.d/*; } |
    sed 's/\\-/-/g' | grep -oE '/usr/(share|lib|bin)/[A-Za-z0-9_./@-]*[A-Za-z0-9_]' | sort -u)
missing=""
for path in $named; do
    [ -e "$root$path" ] || missing="$missing $path"
done
check "every path its texts name is in the package ($(echo $named | wc -w) named)" [ -z "$missing" ]
[ -z "$missing" ] || echo "named but not shipped:$missing"

# The debug information, beside the package: one file per program, named by its build ID, and a
# package lintian finds nothing in, whose md5sums are its files'.
ddeb="$(dirname "$deb")/${name}-dbgsym_${version}_${arch}.deb"
if [ -e "$ddeb" ]; then
    ok "$(basename "$ddeb")"
    check "the debug package goes with this one" [ "$(dpkg-deb -f "$ddeb" Depends)" = "$name (= $version)" ]
    debug=$(dpkg-deb -c "$ddeb")
    for program in flarepin-loop flarepin-bg; do
        id=$(readelf -n "$root/usr/bin/$program" | sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p')
        check "debug information for $program ($id)" \
            sh -c "printf '%s\n' \"\$1\" | grep -q '^-rw-r--r-- .*/usr/lib/debug/.build-id/$id.debug\$'" - "$debug"
    done
    lint=$(TMPDIR=$lintian_tmp lintian --fail-on error,warning "$ddeb" 2>&1 | grep -v 'running with root privileges')
    if [ -z "$lint" ]; then ok "lintian on the debug package: no error or warning"; else bad "lintian:"; echo "$lint"; fi
    sums=$(dpkg-deb --ctrl-tarfile "$ddeb" | tar -xO ./md5sums | awk '{ print $2 }' | sort)
    files=$(dpkg-deb -c "$ddeb" | awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $6 }' | sort)
    check "the debug package's md5sums list its files" \
        sh -c '[ -n "$1" ] && [ "$1" = "$2" ]' - "$files" "$sums"
else
    bad "no $(basename "$ddeb")"
fi

[ "$failures" -eq 0 ] || { echo "$failures package check(s) failed"; exit 1; }
