#!/bin/bash
# The source package built as a Debian buildd builds it: in a clean bookworm root made by
# mmdebstrap --variant=buildd, with nothing added but the Build-Depends that debian/control names
# and the cross compilers (crossbuild-essential-<arch>), the source package unpacked with
# dpkg-source -x builds with dpkg-buildpackage -B --host-arch armhf and arm64. Its packages are
# the tests' own, byte for byte; where they cannot be, as the root's compilers are not the host's
# (the packages' Built-Using says so), that fails too, but in a root of another release than the
# host's, asked for by FLAREPIN_BUILDD_SUITE, which shows the build there and compares nothing.
# The root is made once from Debian's archive as the machine's apt reaches it and kept in the
# cache (FLAREPIN_CACHE, else ~/.cache/flarepin); each run unpacks it anew, in a mount namespace
# of its own, and leaves nothing behind.
# usage: buildd.sh <checkout> <package.deb>...
# FLAREPIN_BUILDD_SUITE=trixie builds in a trixie root instead.
set -uo pipefail
top=$1 suite=${FLAREPIN_BUILDD_SUITE:-bookworm}
shift
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
say() { printf 'buildd: %s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, chroot); run scripts/test as root"
    exit 77
fi
if [ "${FLAREPIN_BUILDD_INSIDE:-}" != yes ]; then
    FLAREPIN_BUILDD_INSIDE=yes exec unshare --mount --propagation private bash "$0" "$top" "$@"
fi
# shellcheck disable=SC1091
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages mmdebstrap) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
# shellcheck source=../../scripts/packages.sh
. "$top/scripts/packages.sh"

# The Build-Depends of every architecture and profile, as apt names them: no version, no
# restriction, no qualifier, and debhelper for the sequences it provides.
depends=$(sed -n '/^Build-Depends:/,/^[^ ]/p' "$top/debian/control" | sed '$!b; /^[^ ]/d' |
    sed 's/^Build-Depends://' | tr ',' '\n' |
    sed -e 's/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/:native//; s/debhelper-compat/debhelper/' \
        -e 's/^ *dh-sequence-.*//; s/[[:space:]]//g' | sed '/^$/d' | sort -u | tr '\n' ',')
# The cross compilers, which a cross build's builder adds as sbuild does (build-essential is the
# variant's).
depends="${depends}crossbuild-essential-armhf,crossbuild-essential-arm64,"
# shellcheck source=root.sh
. "$(dirname "$0")/root.sh"
root=$(mktemp -d)
trap 'umount -R "$root/proc" "$root/dev" 2>/dev/null; rm -rf "$root"' EXIT
unpacked_root "buildd-$suite" "$suite" buildd "${depends%,}" "$root" || exit 1
mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1

# The source package, made on this machine as scripts/build makes it, goes in alone.
mkdir -p "$root/build/source"
source_package "$top" "$root/build/source" >/dev/null || exit 1
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
for arch in armhf arm64; do
    case $arch in armhf) cc=arm-linux-gnueabihf-gcc ;; arm64) cc=aarch64-linux-gnu-gcc ;; esac
    # The root's own environment: the caller's TMPDIR, for one, is no folder of the root.
    if chroot "$root" env -u TMPDIR sh -c "mkdir /build/$arch && cd /build/$arch &&
        dpkg-source --no-check -x /build/source/flarepin_$version.dsc flarepin-$version &&
        cd flarepin-$version && CC=$cc dpkg-buildpackage -B -us -uc --host-arch $arch" \
        >"$root/build/$arch.log" 2>&1; then
        ok "dpkg-buildpackage -B --host-arch $arch in the buildd root"
    else
        tail -n 30 "$root/build/$arch.log"
        bad "dpkg-buildpackage -B --host-arch $arch in the buildd root"
    fi
done
for package in "$@"; do
    name=$(basename "$package")
    arch=${name##*_}
    made="$root/build/${arch%.deb}/$name"
    if [ ! -e "$made" ]; then
        bad "the buildd root made no $name"
    elif [ "$suite" != "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" ]; then
        ok "$name built in $suite's buildd root (not compared: its compilers are $suite's)"
    elif [ "$(dpkg-deb -f "$made" Built-Using)" != "$(dpkg-deb -f "$package" Built-Using)" ]; then
        bad "$name cannot be compared: the root's compilers are not the host's ($(dpkg-deb -f "$made" Built-Using)); upgrade the host (apt-get upgrade) or delete the cached root (${FLAREPIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flarepin}/buildd-$suite-*.tar), and run again"
    elif cmp -s "$made" "$package"; then
        ok "$name from the buildd root is the tests' own, byte for byte"
    else
        bad "$name from the buildd root differs from the tests' own"
    fi
done
[ "$failures" -eq 0 ] || { echo "$failures buildd check(s) failed"; exit 1; }
