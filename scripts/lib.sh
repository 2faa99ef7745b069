# shellcheck shell=sh disable=SC2034  # its variables are read by the scripts that source it
# Shared by the scripts, and by the emulated board's harness, which sets FLAREPIN_TOP: run from
# the repository's top, and install what is missing.
set -eu
top=${FLAREPIN_TOP:-$(cd "$(dirname "$0")/.." && pwd)}
script=$0
cd "$top"

# shellcheck source=usage.sh
. "$top/scripts/usage.sh"

# takes_no_options "$@": --help (or -h) prints the usage and exits; anything else is refused.
takes_no_options() {
    case ${1-} in
        '') return 0 ;;
        -h|--help) usage; exit 0 ;;
        *) refused "$(basename "$script")" "takes no options, not $1 (try --help)" ;;
    esac
}

# ensure_packages <command-or-path>=<debian package> ...
# Installs the packages whose command or file is missing when run as root; otherwise prints
# the one apt-get line to run and stops.
ensure_packages() {
    missing=""
    for pair in "$@"; do
        probe=${pair%%=*} package=${pair#*=}
        case $probe in
            /*) [ -e "$probe" ] && continue ;;
            *) command -v "$probe" >/dev/null 2>&1 && continue ;;
        esac
        case " $missing " in *" $package "*) ;; *) missing="$missing $package" ;; esac
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages; install them with:" >&2
        echo "  sudo apt-get install --no-install-recommends$missing" >&2
        exit 1
    fi
    echo "installing:$missing"
    echo "  by apt-get from Debian's archive, as it says how much (a few minutes for the compilers)..."
    export DEBIAN_FRONTEND=noninteractive
    # Scripts and tests that run at once (ctest -j) wait for each other's apt.
    apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
    apt_get update -q >/dev/null || apt_get update
    # Of apt's output, how much it fetches and unpacks; its errors as they come, and its status
    # where it fails.
    # shellcheck disable=SC2086
    { failed=$( { { apt_get install -y -q --no-install-recommends $missing || echo "$?" >&4; } |
        sed -u -n 's/^\(Need to get\|After this operation\)/  apt-get: \1/p' >&3; } 4>&1); } 3>&1
    [ -z "$failed" ] || { echo "apt-get install failed (exit status $failed)" >&2; exit 1; }
}

# A package build on the Pi's own system (its architecture's alone): the compiler, the source
# package and its build by dpkg-buildpackage, which checks build-essential too, and the unit
# tests that dh_auto_test runs.
native_build_packages="cmake=cmake ninja=ninja-build g++=g++ dpkg-buildpackage=dpkg-dev"
native_build_packages="$native_build_packages /usr/share/build-essential/list=build-essential dh=debhelper"
native_build_packages="$native_build_packages /usr/src/googletest/CMakeLists.txt=googletest"
# Every build, on any other machine: the cross compilers, and qemu-user for their unit tests.
build_packages="$native_build_packages arm-linux-gnueabihf-g++=crossbuild-essential-armhf"
# The ARMv6 build: armel's cross compiler and libraries.
build_packages="$build_packages arm-linux-gnueabi-g++=g++-arm-linux-gnueabi"
build_packages="$build_packages /usr/arm-linux-gnueabi/include/stdio.h=libc6-dev-armel-cross"
# The AArch64 build, for 64-bit Raspberry Pi OS.
build_packages="$build_packages aarch64-linux-gnu-g++=crossbuild-essential-arm64 qemu-arm=qemu-user"
test_packages="qemu-arm=qemu-user /usr/src/googletest/CMakeLists.txt=googletest readelf=binutils strings=binutils"
# The Debian package's checks.
package_packages="lintian=lintian groff=groff-base man=man-db col=bsdextrautils systemd-analyze=systemd blhc=blhc autopkgtest=autopkgtest piuparts=piuparts"
# clang-tidy: the release's own; on bookworm, whose own is 14, the newest it has, 16.
clang_tidy=clang-tidy run_clang_tidy=run-clang-tidy
if [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME-}")" = bookworm ]; then
    clang_tidy=clang-tidy-16 run_clang_tidy=run-clang-tidy-16
fi
lint_packages="clang-format=clang-format $clang_tidy=$clang_tidy cppcheck=cppcheck git=git shellcheck=shellcheck"
# The emulated board: its harness fetches the kernel and busybox from Debian's archive itself, and
# has the compiler that the kernel's headers name installed for its module.
board_packages="qemu-system-arm=qemu-system-arm cpio=cpio make=make gzip=gzip"

jobs=$(nproc 2>/dev/null || echo 2)
# The package on a Debian system under systemd: made with mmdebstrap, its programs run by
# qemu-user-static while it is made (through a binfmt_misc of the test's own, tests/distro/foreign),
# its card made with mke2fs.
distro_packages="mmdebstrap=mmdebstrap arch-test=arch-test /usr/bin/qemu-arm-static=qemu-user-static mke2fs=e2fsprogs"
