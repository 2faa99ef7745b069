# Debian's cross compiler for 32-bit ARM Linux: ARMv7-A, hard-float, VFPv3-D16.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(flarepin_flavour armv7)
set(flarepin_triplet arm-linux-gnueabihf)
set(flarepin_debian_arch armhf)
set(flarepin_target_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
# Cortex-R5F has VFPv3-D16 and no NEON: an instruction beyond what every Raspberry Pi that runs
# ARMv7 code has would stop the tests.
set(flarepin_qemu qemu-arm)
set(flarepin_qemu_cpu cortex-r5f)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-tail.cmake)
