#!/bin/sh
# check_package.sh on copies of the built package, each with one fault planted: each copy must
# fail, with the check that names the fault among its failures. A check broken into passing
# everything fails here, where the real package passes either way.
# usage: check_package_test.sh <package.deb> <version> <architecture> <system-call architecture>
set -u
deb=$1 version=$2 arch=$3 syscall_arch=$4
here=$(dirname "$0")
name=$(dpkg-deb -f "$deb" Package)
ddeb="$(dirname "$deb")/${name}-dbgsym_${version}_${arch}.deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# <what> <the FAIL line's start> <shell command run in the unpacked package's folder, which
# plants the fault>
plant() {
    rm -rf "$work/tree" "$work/out" "$work/debug"
    mkdir "$work/out"
    dpkg-deb -R "$deb" "$work/tree"
    dpkg-deb -R "$ddeb" "$work/debug"
    (cd "$work/tree" && eval "$3") || { echo "FAIL: $1: the fault could not be planted"; failures=$((failures + 1)); return; }
    (cd "$work/debug" && eval "${4:-true}")
    dpkg-deb --root-owner-group -b "$work/tree" "$work/out/$(basename "$deb")" >/dev/null &&
        dpkg-deb --root-owner-group -b "$work/debug" "$work/out/$(basename "$ddeb")" >/dev/null ||
        { echo "FAIL: $1: the package did not build"; failures=$((failures + 1)); return; }
    rm -rf "$work/debug"
    report=$("$here/check_package.sh" "$work/out/$(basename "$deb")" "$version" "$arch" "$syscall_arch" 2>&1)
    status=$?
    if [ "$status" -ne 0 ] && printf '%s\n' "$report" | grep -qF "FAIL: $2"; then
        echo "ok: $1: \"FAIL: $2\""
    else
        echo "FAIL: $1: check_package.sh ended with $status, without \"FAIL: $2\":"
        printf '%s\n' "$report" | grep '^FAIL' | sed 's/^/  /'
        failures=$((failures + 1))
    fi
}

unit=usr/lib/systemd/system/flarepin-bg.service
plant "a maintainer script that ignores errors (a lintian warning)" "lintian:" \
    "sed -i '/^set -e\$/d' DEBIAN/postrm"
plant "debhelper's scripts alone, without the udev rule's part" "the maintainer scripts do not run udevadm" \
    "sed -i '/udevadm trigger/d' DEBIAN/postinst DEBIAN/postrm"
plant "the restart after an upgrade gone (dh_installsystemd --no-start alone)" "the maintainer scripts do not run deb-systemd-invoke try-restart" \
    "sed -i '/try-restart/d' DEBIAN/postinst"
plant "a preinst that stops the unit" "preinst leaves the unit running" \
    "echo 'deb-systemd-invoke stop flarepin-bg.service' >>DEBIAN/preinst"
plant "the group left to postinst, after the udev rule is unpacked" "preinst makes the sysusers file's group" \
    "sed -i '/groupadd .*--system/d' DEBIAN/preinst"
plant "the group made by systemd's sysusers in preinst, which may not be configured yet" "preinst makes the sysusers file's group" \
    "sed -i 's|^\\( *\\)while read -r type name|\\1systemd-sysusers --replace=/usr/lib/sysusers.d/flarepin.conf - </dev/null\\n&|' DEBIAN/preinst"
plant "no Pre-Depends on the groupadd that preinst runs" "pre-depends on passwd" \
    "sed -i '/^Pre-Depends:/d' DEBIAN/control"
plant "a sysusers file with a line that preinst does not make" "preinst makes the sysusers file's group" \
    "echo 'g gpio2 -' >>usr/lib/sysusers.d/flarepin.conf"
plant "a unit that also allows the native ABI's system calls" "the unit allows system calls of the binaries' ABI only" \
    "sed -i 's/^SystemCallArchitectures=.*/&\\nSystemCallArchitectures=native/' $unit"
plant "a unit that allows the native ABI's system calls alone" "the unit allows system calls of the binaries' ABI only" \
    "sed -i 's/^SystemCallArchitectures=.*/SystemCallArchitectures=native/' $unit"
plant "the unit's hardening gone" "the unit's exposure is low" \
    "sed -i '/^\\(Protect\\|Private\\|Restrict\\|NoNewPrivileges\\|CapabilityBoundingSet\\|SystemCall\\|DynamicUser\\|Lock\\|MemoryDeny\\|UMask\\|DevicePolicy\\|DeviceAllow\\|IPAddress\\|KeyringMode\\|RemoveIPC\\|ProcSubset\\)/d' $unit"
plant "a unit systemd-analyze cannot read: no exposure figure" "the unit's exposure is low" \
    "sed -i 's/^\\[Service\\]/[Servise]/' $unit"
plant "Built-Using without glibc" "Built-Using names" \
    "sed -i 's/, glibc (= [^)]*)//' DEBIAN/control"
plant "Installed-Size off" "Installed-Size" \
    "sed -i 's/^Installed-Size: .*/Installed-Size: 1/' DEBIAN/control"
plant "a file more" "file list" "touch usr/bin/flarepin-extra"
plant "the udev rule without Raspberry Pi OS's line" "the udev rule has Raspberry Pi OS's line" \
    "sed -i '/GROUP=\"gpio\", MODE=\"0660\"\$/d' usr/lib/udev/rules.d/60-flarepin-gpiomem.rules"
plant "the unit enabled by the package" "the package enables the unit" \
    "mkdir -p etc/systemd/system/multi-user.target.wants"
plant "a man page naming a path not shipped" "every path its texts name is in the package" \
    "gzip -dn usr/share/man/man1/flarepin-bg.1.gz && echo 'See /usr/share/flarepin/none.' >>usr/share/man/man1/flarepin-bg.1 && gzip -9n usr/share/man/man1/flarepin-bg.1"
plant "a debug package whose md5sums miss a file" "the debug package's md5sums list its files" \
    "true" "sed -i 1d DEBIAN/md5sums"

[ "$failures" -eq 0 ] || { echo "$failures planted fault(s) passed check_package.sh"; exit 1; }
