# Debian's cross compiler for 32-bit ARM Linux: ARMv7-A, hard-float, VFPv3-D16.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Sections per function let the linker drop what the static C and C++ libraries bring unused.
set(CMAKE_CXX_FLAGS_INIT
    "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -ffunction-sections -fdata-sections")
# Static binaries run on any Raspberry Pi OS release, whatever its C library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

find_program(FLAREPIN_QEMU_ARM qemu-arm)
if(FLAREPIN_QEMU_ARM)
    # Cortex-R5F has VFPv3-D16 and no NEON: an instruction beyond what every Raspberry Pi that
    # runs ARMv7 code has would stop the tests.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FLAREPIN_QEMU_ARM} -cpu cortex-r5f)
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
