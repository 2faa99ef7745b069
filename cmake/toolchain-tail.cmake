# What the builds for the Raspberry Pi share, included at the end of each toolchain file once it
# has set flarepin_flavour, flarepin_triplet (the GNU system type, whose compiler is Debian's
# native one on that architecture and its cross compiler elsewhere), flarepin_debian_arch (the
# Debian architecture of its C library), flarepin_target_flags, and the qemu-user binary and CPU
# that run its tests on another machine: GCC for Linux, static binaries whose unused sections are
# dropped.
set(CMAKE_SYSTEM_NAME Linux)
set(FLAREPIN_FLAVOUR ${flarepin_flavour} CACHE INTERNAL "The build: armv7, armv6 or arm64")

set(CMAKE_C_COMPILER ${flarepin_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${flarepin_triplet}-g++)

# Debian's build flags for the C library's architecture, as dpkg-buildflags gives them (with
# DEB_BUILD_OPTIONS and DEB_BUILD_MAINT_OPTIONS, its hardening and warnings, noopt), the same in a
# package build and in the tests' builds, so that the tested bytes are the shipped bytes
# (debian/rules keeps dpkg-buildpackage's flags, which are the package architecture's, out of the
# environment: the ARMv6 build's are armel's). Its -ffile-prefix-map is left out: the project maps
# the paths itself, the same in every checkout.
set(flarepin_debian_flags "")
foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND dpkg-architecture -f -a${flarepin_debian_arch}
                            -c dpkg-buildflags --get ${flags}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE ignored RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${flags} failed: apt-get install dpkg-dev")
    endif()
    string(REGEX REPLACE "(^| )-ffile-prefix-map=[^ ]*" "" value "${value}")
    set(flarepin_debian_${flags} "${value}")
endforeach()
# noopt: dpkg-buildflags' -O0, which the build type's -Os would otherwise follow and undo.
if("$ENV{DEB_BUILD_OPTIONS}" MATCHES "(^|[ ,])noopt($|[ ,])")
    set(CMAKE_CXX_FLAGS_MINSIZEREL "-DNDEBUG" CACHE STRING "noopt: no optimisation")
endif()
# Sections per function let the linker drop what the static C and C++ libraries bring unused.
# Beside Debian's hardening (a canary in each function with a buffer of its own, the C library's
# checked string and memory calls where the size is known), a probe of each page a large stack
# frame spans, which bookworm's dpkg-buildflags gives on amd64 alone. Not PIE: the programs are
# static, and a static PIE relocates itself at every start and is a shared object to the kernel
# (the ELF checks hold them to a plain executable); they take no input that could steer them.
set(flarepin_hardening "-fstack-clash-protection")
set(CMAKE_CXX_FLAGS_INIT "${flarepin_debian_CPPFLAGS} ${flarepin_debian_CXXFLAGS} \
${flarepin_target_flags} ${flarepin_hardening} -ffunction-sections -fdata-sections")
# Static binaries run on any Raspberry Pi OS release, whatever its C library. Immediate binding
# (-z now) puts the pointers that the C library resolves at start (its IRELATIVE relocations, for
# the string functions) under RELRO, read-only from then on, at no cost (docs/contributing.md).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${flarepin_debian_LDFLAGS} -static -Wl,-z,now -Wl,--gc-sections")

find_program(FLAREPIN_QEMU_${flarepin_flavour} ${flarepin_qemu})
if(FLAREPIN_QEMU_${flarepin_flavour})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FLAREPIN_QEMU_${flarepin_flavour}} -cpu ${flarepin_qemu_cpu})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
