# Debian's armel cross compiler, for the BCM2835 boards (Pi Zero, Zero W, 1 A+/B+): our code for
# ARMv6 with VFPv2, in ARM state (ARMv6 has no Thumb-2), over armel's C and C++ libraries, which
# are built for ARMv5TE. Floats pass in integer registers (softfp), which a static binary may
# choose whatever the system's ABI.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_CXX_FLAGS_INIT
    "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

find_program(FLAREPIN_QEMU_ARM qemu-arm)
if(FLAREPIN_QEMU_ARM)
    # The ARM1176 of the BCM2835: an ARMv7 instruction would stop the tests.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FLAREPIN_QEMU_ARM} -cpu arm1176)
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
