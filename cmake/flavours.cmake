# What each cross build is for, read by the packaging and the tests: its Debian architecture, the
# system-call architecture that its systemd unit allows (systemd's name for the binaries' ABI),
# the emulated boards whose system tests run its binaries, and the Debian systems under systemd
# that its package is tried on (tests/distro/run names them): FLAREPIN_DISTROS on every machine,
# the package's whole life on trixie, which Raspberry Pi OS is based on today, and what only the
# Pi 2's 32-bit kernel shows; FLAREPIN_DISTROS_WIDE beside them where scripts/test has the cores
# to boot them side by side (label distro_wide): the same on bookworm, the Pi 2 on trixie, and the
# upgrade from bookworm to trixie.
if(FLAREPIN_FLAVOUR STREQUAL armv7)
    set(FLAREPIN_DEB_ARCH armhf)
    set(FLAREPIN_SYSCALL_ARCH arm)
    set(FLAREPIN_BOARDS pi2 pi3 pi4)
    set(FLAREPIN_DISTROS pi3-armhf-trixie pi2-armhf)
    set(FLAREPIN_DISTROS_WIDE pi3-armhf pi2-armhf-trixie)
elseif(FLAREPIN_FLAVOUR STREQUAL armv6)
    set(FLAREPIN_DEB_ARCH armhf)
    set(FLAREPIN_SYSCALL_ARCH arm)
    set(FLAREPIN_BOARDS zero)
    set(FLAREPIN_DISTROS "")
    set(FLAREPIN_DISTROS_WIDE "")
elseif(FLAREPIN_FLAVOUR STREQUAL arm64)
    set(FLAREPIN_DEB_ARCH arm64)
    set(FLAREPIN_SYSCALL_ARCH arm64)
    set(FLAREPIN_BOARDS pi3 pi4)
    set(FLAREPIN_DISTROS pi3-arm64-trixie)
    set(FLAREPIN_DISTROS_WIDE pi3-arm64 pi3-arm64-upgrade)
elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "unknown build flavour '${FLAREPIN_FLAVOUR}': use a toolchain file of cmake/")
endif()
