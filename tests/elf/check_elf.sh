#!/bin/sh
# Checks that a shipped binary is what a Raspberry Pi can execute: static, stripped, for Linux
# (the GNU ABI note), without the build machine's paths. The armv7 build: 32-bit ARM EABI5,
# ARMv7-A with hard-float arguments in VFP registers, starting on a VFPv3-D16 CPU without NEON.
# The armv6 build: nothing beyond ARMv6 and VFPv2 in any object linked, starting on the
# BCM2835's ARM1176. The arm64 build: 64-bit AArch64, starting on the BCM2837's Cortex-A53.
# usage: check_elf.sh <armv7|armv6|arm64> <binary> <source dir> <build dir> <object>...
set -u
flavour=$1 binary=$2 source_dir=$3 build_dir=$4
shift 4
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
expect "executable" "$header" 'Type:[[:space:]]+EXEC'
attributes=$(readelf -A "$binary")
beyond_target=""
case $flavour in
    arm64)
        expect "64-bit ELF" "$header" 'Class:[[:space:]]+ELF64'
        expect "AArch64 machine" "$header" 'Machine:[[:space:]]+AArch64'
        qemu=qemu-aarch64 cpu=cortex-a53
        # glibc's oldest kernel for AArch64.
        abi=3.7.0 ;;
    armv7)
        expect "32-bit ELF" "$header" 'Class:[[:space:]]+ELF32'
        expect "ARM machine" "$header" 'Machine:[[:space:]]+ARM'
        expect "EABI5 with the hard-float ABI" "$header" 'Flags:.*Version5 EABI.*hard-float ABI'
        expect "ARMv7" "$attributes" 'Tag_CPU_arch: v7$'
        expect "application profile" "$attributes" 'Tag_CPU_arch_profile: Application'
        expect "float arguments in VFP registers" "$attributes" 'Tag_ABI_VFP_args: VFP registers'
        qemu=qemu-arm cpu=cortex-r5f abi=3.2.0
        # The C library carries NEON variants of some routines, chosen at run time from the CPU's
        # capabilities; the code we compile must not need more than VFPv3-D16.
        beyond_target='Tag_Advanced_SIMD_arch|Tag_FP_arch: (VFPv3|VFPv4|FP for ARMv8)$'
        target="VFPv3-D16" ;;
    armv6)
        expect "32-bit ELF" "$header" 'Class:[[:space:]]+ELF32'
        expect "ARM machine" "$header" 'Machine:[[:space:]]+ARM'
        expect "EABI5 with the soft-float ABI" "$header" 'Flags:.*Version5 EABI.*soft-float ABI'
        expect "ARMv6" "$attributes" 'Tag_CPU_arch: v6$'
        expect "VFPv2" "$attributes" 'Tag_FP_arch: VFPv2$'
        qemu=qemu-arm cpu=arm1176 abi=3.2.0
        beyond_target='Tag_Advanced_SIMD_arch|Tag_FP_arch: (VFPv3|VFPv4|FP for ARMv8)|Tag_CPU_arch: v(7|8)'
        target="ARMv6 and VFPv2" ;;
    *) echo "unknown flavour $flavour"; exit 2 ;;
esac
segments=$(readelf -lW "$binary")
refuse "no program interpreter (static)" "$segments" 'INTERP'
refuse "no dynamic section (static)" "$segments" 'DYNAMIC'
expect "the GNU ABI note: for Linux $abi or later" "$(readelf -nW "$binary")" "OS: Linux, ABI: $abi\$"
refuse "stripped" "$(readelf -SW "$binary")" '\.symtab|\.debug_'
# A kernel with 16 KiB pages (the Pi 5's) or 64 KiB maps it only if the layout holds for those.
layout=$(readelf -lW "$binary" | awk -f "$(dirname "$0")/layout.awk")
expect "a layout for pages of 4, 16 and 64 KiB${layout:+: $layout}" "[$layout]" '^\[\]$'
texts=$(strings -a "$binary")
refuse "no path of the source tree" "$texts" "$source_dir"
refuse "no path of the build tree" "$texts" "$build_dir"
expect "source positions relative to the repository" "$texts" '^flarepin/src/[a-z_/]+\.cpp$'

for object in "$@"; do
    [ -n "$beyond_target" ] || break
    refuse "$(basename "$object") needs no more than $target" "$(readelf -A "$object")" \
        "$beyond_target"
done

# Our code is hardened as a Debian package's is: each object's compiler line, which the debug
# information records, has the stack protector and the stack clash protection (dpkg-buildflags
# and the toolchain files add them, and _FORTIFY_SOURCE, which the line does not record).
unhardened=""
for object in "$@"; do
    producer=$(readelf --debug-dump=info "$object" 2>/dev/null | grep -m 1 DW_AT_producer)
    case $producer in
        *-fstack-protector-strong*-fstack-clash-protection*) ;;
        *) unhardened="$unhardened $(basename "$object")" ;;
    esac
done
expect "every object with the stack protector and stack clash protection${unhardened:+ (not:$unhardened)}" \
    "[$unhardened]" '^\[\]$'

# 32-bit ARM has two of each time call: none of the 32-bit ones may be used, since their seconds
# overflow once a clock passes 2^31 (the linker's cross reference names each object's uses).
map="$(dirname "$binary")/../$(basename "$binary").map"
if [ -f "$map" ]; then
    echo "ok: the linker map, $map"
else
    echo "FAIL: the linker map, $map, is missing"
    failures=$((failures + 1))
fi
if [ "$flavour" != arm64 ]; then
    uses=$(awk -f "$(dirname "$0")/time32.awk" "$map")
    expect "no 32-bit time call (${uses:-none})" "[$uses]" '^\[\]$'
fi

# The armv6 build links armel's libraries, built for ARMv5TE, and libatomic, which has ARMv7
# pieces, must stay out: the linker's map names each library member it took.
if [ "$flavour" = armv6 ]; then
    members=$(sed -n 's/^\(\/[^ (]*\.a\)(\([^)]*\.o\))$/\1 \2/p' "$map" | sort -u)
    refuse "libatomic not linked" "$members" 'libatomic'
    work=$(mktemp -d)
    beyond=""
    count=0
    while read -r archive member; do
        count=$((count + 1))
        (cd "$work" && ar x "$archive" "$member") || { beyond="$beyond $archive($member)?"; continue; }
        if readelf -A "$work/$member" | grep -Eq "$beyond_target"; then
            beyond="$beyond $archive($member)"
        fi
        rm -f "$work/$member"
    done <<MEMBERS
$members
MEMBERS
    rm -rf "$work"
    expect "the $count library members linked need no more than $target" "[$beyond]" '^\[\]$'
fi

# Off a Raspberry Pi it must get as far as board detection and end with its diagnostic.
run=$("$qemu" -cpu "$cpu" "$binary" 2>&1 </dev/null)
status=$?
expect "starts on $cpu and ends with status 101" "$status" '^101$'
expect "the board diagnostic" "$run" "^thread 'main' failed \(unknown board\)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed for $binary"; exit 1; }
