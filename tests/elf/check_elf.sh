#!/bin/sh
# Checks that a shipped binary is what a Raspberry Pi running 32-bit Linux can execute: 32-bit
# ARM, EABI5, hard-float arguments in VFP registers, ARMv7-A, static, stripped, for Linux 3.2 or
# later, without the build machine's paths; and that it starts on a VFPv3-D16 CPU without NEON.
# usage: check_elf.sh <binary> <source dir> <build dir> <object>...
set -u
binary=$1 source_dir=$2 build_dir=$3
shift 3
failures=0

expect() { # <what> <text> <extended regex>
    if printf '%s\n' "$2" | grep -Eq -- "$3"; then
        echo "ok: $1"
    else
        echo "FAIL: $1 (no match for /$3/)"
        failures=$((failures + 1))
    fi
}
refuse() { # <what> <text> <extended regex>
    if printf '%s\n' "$2" | grep -Eq -- "$3"; then
        echo "FAIL: $1 (found /$3/)"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

header=$(readelf -hW "$binary")
expect "32-bit ELF" "$header" 'Class:[[:space:]]+ELF32'
expect "ARM machine" "$header" 'Machine:[[:space:]]+ARM'
expect "EABI5 with the hard-float ABI" "$header" 'Flags:.*Version5 EABI.*hard-float ABI'
expect "executable" "$header" 'Type:[[:space:]]+EXEC'
attributes=$(readelf -A "$binary")
expect "ARMv7" "$attributes" 'Tag_CPU_arch: v7$'
expect "application profile" "$attributes" 'Tag_CPU_arch_profile: Application'
expect "float arguments in VFP registers" "$attributes" 'Tag_ABI_VFP_args: VFP registers'
segments=$(readelf -lW "$binary")
refuse "no program interpreter (static)" "$segments" 'INTERP'
refuse "no dynamic section (static)" "$segments" 'DYNAMIC'
expect "for Linux 3.2 or later" "$(readelf -nW "$binary")" 'OS: Linux, ABI: 3\.2\.0'
refuse "stripped" "$(readelf -SW "$binary")" '\.symtab|\.debug_'
texts=$(strings -a "$binary")
refuse "no path of the source tree" "$texts" "$source_dir"
refuse "no path of the build tree" "$texts" "$build_dir"
expect "source positions relative to the repository" "$texts" '^flarepin/src/[a-z_/]+\.cpp$'

# The C library carries NEON variants of some routines, chosen at run time from the CPU's
# capabilities; the code we compile must not need more than VFPv3-D16.
for object in "$@"; do
    refuse "$(basename "$object") needs no more than VFPv3-D16" "$(readelf -A "$object")" \
        'Tag_Advanced_SIMD_arch|Tag_FP_arch: (VFPv3|VFPv4|FP for ARMv8)$'
done

# Off a Raspberry Pi it must get as far as board detection and end with its diagnostic.
run=$(qemu-arm -cpu cortex-r5f "$binary" 2>&1 </dev/null)
status=$?
expect "starts on a VFPv3-D16 CPU without NEON and ends with status 101" "$status" '^101$'
expect "the board diagnostic" "$run" "^thread 'main' failed \(unknown board\)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed for $binary"; exit 1; }
