#!/bin/bash
# The source package built on the Pi's own system, as its owner builds it there and as a Debian
# buildd does: in a Debian root of that architecture (trixie, which Raspberry Pi OS is based on
# today) run under qemu-user, `apt-get build-dep ./ && dpkg-buildpackage -b -us -uc` in the
# unpacked source. On armhf the profile pkg.flarepin.noarmv6 leaves out flarepin-armv6, whose
# armel cross compiler Debian has for no armhf system; without it the build stops at once and says
# so (checked too). The package made installs in the root and its flarepin-loop runs. Where the
# root's compilers are those of the cross build given (their Built-Using names the same gcc and
# glibc), the two packages are the same bytes.
# The root, made by mmdebstrap with the Build-Depends, is kept in the cache (FLAREPIN_CACHE, else
# ~/.cache/flarepin); each run unpacks it anew, in a mount namespace of its own, and runs the
# root's programs in a user and mount namespace whose own binfmt_misc hands them to qemu-user
# (tests/distro/foreign): the host's binfmt_misc, and the host, stay as they are.
# usage: native.sh <checkout> <armhf|arm64> [<cross-built package.deb>...]
# FLAREPIN_NATIVE_SUITE=bookworm builds in a bookworm root instead.
set -uo pipefail
top=$1 arch=$2 suite=${FLAREPIN_NATIVE_SUITE:-trixie}
shift 2
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
say() { printf 'native: %s\n' "$*" >&2; }
case $arch in
    armhf) profiles=pkg.flarepin.noarmv6 ;;
    arm64) profiles="" ;;
    *) echo "no native build for $arch" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, chroot); run scripts/test as root"
    exit 77
fi
if [ "${FLAREPIN_NATIVE_INSIDE:-}" != yes ]; then
    FLAREPIN_NATIVE_INSIDE=yes exec unshare --mount --propagation private bash "$0" "$top" "$arch" "$@"
fi
# shellcheck disable=SC1091,SC2086
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages $distro_packages) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
# shellcheck source=../../scripts/packages.sh
. "$top/scripts/packages.sh"
# shellcheck source=root.sh
. "$(dirname "$0")/root.sh"
# The root's programs run through qemu-user in namespaces of their own: mmdebstrap (root.sh's
# unpacked_root for a root of another architecture), and every command in the root.
qemu=$(qemu_user "$arch") || exit 1
foreign() { "$top/tests/distro/foreign" "$qemu" "$@"; }

# The Build-Depends that a native build on this architecture installs, so that the root is made
# once: no cross build's, nor the profile's packages left out (apt-get build-dep below checks
# that the list is whole).
depends=$(sed -n '/^Build-Depends:/,/^[^ ]/p' "$top/debian/control" | sed '$!b; /^[^ ]/d' |
    sed 's/^Build-Depends://' | tr ',' '\n' | grep -v '<cross' |
    { if [ -n "$profiles" ]; then grep -v "<!$profiles>"; else cat; fi; } |
    grep -v "\[$( [ "$arch" = armhf ] && echo arm64 || echo armhf)\]" |
    sed -e 's/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/debhelper-compat/debhelper/' \
        -e 's/^ *dh-sequence-.*//; s/[[:space:]]//g' | sed '/^$/d' | sort -u | tr '\n' ',')
# With what a Pi's system has and the package depends on, which it is installed into below.
depends="${depends}passwd,init-system-helpers,systemd,"
root=$(mktemp -d)
trap 'umount -R "$root/proc" "$root/dev" 2>/dev/null; rm -rf "$root"' EXIT
unpacked_root "native-$suite" "$suite" buildd "${depends%,}" "$root" "$arch" || exit 1
mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1

mkdir -p "$root/build/source"
source_package "$top" "$root/build/source" >/dev/null || exit 1
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
# The root's own environment: no build flags of the caller's, and no TMPDIR, which is no folder
# of the root.
in_root() { foreign chroot "$root" env -u CFLAGS -u CXXFLAGS -u LDFLAGS -u DEB_BUILD_OPTIONS -u TMPDIR sh -c "$1"; }
in_root "cd /build && dpkg-source --no-check -x source/flarepin_$version.dsc flarepin-$version" \
    >"$root/build/unpack.log" 2>&1 || { cat "$root/build/unpack.log"; exit 1; }

if [ "$arch" = armhf ]; then
    # Without the profile: stopped before anything is built, saying which profile to use.
    in_root "cd /build/flarepin-$version && dpkg-buildpackage -b -us -uc -d" >"$root/build/armv6.log" 2>&1
    status=$?
    if [ "$status" -ne 0 ] && grep -q 'build with the profile pkg.flarepin.noarmv6' "$root/build/armv6.log" &&
        ! grep -q 'cmake --preset' "$root/build/armv6.log"; then
        ok "without pkg.flarepin.noarmv6 the build stops at once and names the profile"
    else
        tail -n 20 "$root/build/armv6.log"
        bad "without pkg.flarepin.noarmv6 the build stops at once and names the profile (status $status)"
    fi
    in_root "cd /build/flarepin-$version && dpkg-buildpackage -T clean" >/dev/null 2>&1
fi

started=$(date +%s)
command="apt-get build-dep -y ${profiles:+-P$profiles }./ && dpkg-buildpackage -b -us -uc${profiles:+ -P$profiles}"
if in_root "cd /build/flarepin-$version && $command" >"$root/build/native.log" 2>&1; then
    ok "$command natively on $arch, $suite ($(($(date +%s) - started)) s)"
else
    tail -n 40 "$root/build/native.log"
    bad "$command natively on $arch, $suite"
fi
deb=$root/build/flarepin_${version}_$arch.deb
if [ -e "$deb" ]; then
    # In the root, which is no Raspberry Pi, it runs as far as its look at the board.
    if in_root "dpkg -i /build/flarepin_${version}_$arch.deb && { flarepin-loop 2>&1; true; } |
        grep 'not a Raspberry Pi'" >"$root/build/install.log" 2>&1; then
        ok "the package installs and its flarepin-loop runs"
    else
        tail -n 20 "$root/build/install.log"
        bad "the package installs and its flarepin-loop runs"
    fi
    echo "note: Built-Using $(dpkg-deb -f "$deb" Built-Using)"
else
    bad "the native build made flarepin_${version}_$arch.deb"
fi

# The same compilers: the gcc-N and glibc of each build's Built-Using (a cross build's names its
# cross packages' sources beside them), which the package of the -dbgsym one's build has.
compilers() { dpkg-deb -f "$1" Built-Using | tr ',' '\n' | grep -E '^ *(gcc-[0-9]+|glibc) ' | tr -d ' '; }
for package in "$@"; do
    name=$(basename "$package")
    made=$root/build/$name
    main=${name/-dbgsym_/_}
    if [ ! -e "$made" ]; then
        bad "the native build made no $name"
    elif [ "$(compilers "$root/build/$main")" != "$(compilers "$(dirname "$package")/$main")" ]; then
        echo "note: $name not compared: the native build's compilers are not the cross build's" \
            "($(compilers "$root/build/$main" | tr '\n' ' ')against" \
            "$(compilers "$(dirname "$package")/$main" | tr '\n' ' '))"
    elif cmp -s "$made" "$package"; then
        ok "$name from the native build is the cross build's, byte for byte"
    else
        bad "$name from the native build differs from the cross build's"
    fi
done
[ "$failures" -eq 0 ] || { echo "$failures native build check(s) failed"; exit 1; }
