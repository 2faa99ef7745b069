# Debian's cross compiler for 64-bit ARM Linux (AArch64), for 64-bit Raspberry Pi OS on the Pi 3,
# Zero 2 W, 4, 400, 5 and 500: ARMv8.0-A, what the Pi 3's Cortex-A53 has.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(flarepin_flavour arm64)
set(flarepin_triplet aarch64-linux-gnu)
set(flarepin_debian_arch arm64)
set(flarepin_target_flags "-march=armv8-a")
# The Cortex-A53 of the BCM2837, the oldest core that runs this build.
set(flarepin_qemu qemu-aarch64)
set(flarepin_qemu_cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-tail.cmake)
