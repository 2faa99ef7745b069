# What the cross builds share, included at the end of each toolchain file once it has set
# flarepin_flavour, flarepin_triplet (Debian's cross compiler), flarepin_target_flags, and the
# qemu-user binary and CPU that run its tests: GCC for Linux, static binaries whose unused
# sections are dropped.
set(CMAKE_SYSTEM_NAME Linux)
set(FLAREPIN_FLAVOUR ${flarepin_flavour} CACHE INTERNAL "The build: armv7, armv6 or arm64")

set(CMAKE_C_COMPILER ${flarepin_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${flarepin_triplet}-g++)
# Sections per function let the linker drop what the static C and C++ libraries bring unused.
# The hardening a Debian maintainer expects of a package's code (dpkg-buildflags' defaults), here
# where the tests see it, so that the tested bytes are the shipped bytes: a canary in each
# function with a buffer of its own, a probe of each page a large stack frame spans, and the C
# library's checked string and memory calls where the size is known. Not PIE: the programs are
# static, and a static PIE relocates itself at every start and is a shared object to the kernel
# (the ELF checks hold them to a plain executable); they take no input that could steer them.
set(flarepin_hardening "-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_INIT
    "${flarepin_target_flags} ${flarepin_hardening} -ffunction-sections -fdata-sections")
# Static binaries run on any Raspberry Pi OS release, whatever its C library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

find_program(FLAREPIN_QEMU_${flarepin_flavour} ${flarepin_qemu})
if(FLAREPIN_QEMU_${flarepin_flavour})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FLAREPIN_QEMU_${flarepin_flavour}} -cpu ${flarepin_qemu_cpu})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
