# What each cross build is for, read by the packaging and the tests: its Debian architecture, the
# system-call architecture that its systemd unit allows (systemd's name for the binaries' ABI),
# the emulated boards whose system tests run its binaries, and the Debian systems under systemd
# that its package is tried on (tests/distro/run names them).
if(FLAREPIN_FLAVOUR STREQUAL armv7)
    set(FLAREPIN_DEB_ARCH armhf)
    set(FLAREPIN_SYSCALL_ARCH arm)
    set(FLAREPIN_BOARDS pi2 pi3 pi4)
    set(FLAREPIN_DISTROS pi3-armhf pi2-armhf)
elseif(FLAREPIN_FLAVOUR STREQUAL armv6)
    set(FLAREPIN_DEB_ARCH armhf)
    set(FLAREPIN_SYSCALL_ARCH arm)
    set(FLAREPIN_BOARDS zero)
    set(FLAREPIN_DISTROS "")
elseif(FLAREPIN_FLAVOUR STREQUAL arm64)
    set(FLAREPIN_DEB_ARCH arm64)
    set(FLAREPIN_SYSCALL_ARCH arm64)
    set(FLAREPIN_BOARDS pi3 pi4)
    set(FLAREPIN_DISTROS pi3-arm64)
elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "unknown build flavour '${FLAREPIN_FLAVOUR}': use a toolchain file of cmake/")
endif()
