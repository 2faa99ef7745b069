# Debian's armel cross compiler, for the BCM2835 boards (Pi Zero, Zero W, 1 A+/B+): our code for
# ARMv6 with VFPv2, in ARM state (ARMv6 has no Thumb-2), over armel's C and C++ libraries, which
# are built for ARMv5TE. Floats pass in integer registers (softfp), which a static binary may
# choose whatever the system's ABI.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(flarepin_flavour armv6)
set(flarepin_triplet arm-linux-gnueabi)
# Its C library is armel's, whose build flags it takes.
set(flarepin_debian_arch armel)
set(flarepin_target_flags "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp")
# The ARM1176 of the BCM2835: an ARMv7 instruction would stop the tests.
set(flarepin_qemu qemu-arm)
set(flarepin_qemu_cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-tail.cmake)
