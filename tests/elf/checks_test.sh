#!/bin/sh
# The checks of the shipped binaries, each given small inputs of its own that it must reject and
# one that it must pass: a check broken into passing everything (a changed format, a typo in a
# pattern) fails here, where the real builds would all pass it.
set -u
here=$(dirname "$0")
failures=0
check() { # <what> <expected output, empty for none> <output>
    if [ "$3" = "$2" ]; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "${2:-(nothing)}" "${3:-(nothing)}"
        failures=$((failures + 1))
    fi
}
libc=/usr/lib/arm-linux-gnueabihf/lib/libc.a
# A linker map's cross reference table: the symbol, its definer, then its users.
table() { printf 'Archive member included to satisfy reference by file (symbol)\n\nCross Reference Table\n\nSymbol                                            File\n'; cat; }

check "time32: a 32-bit clock_gettime used by our code" \
    "clock_gettime flarepin/libflarepin_core.a(wait.cpp.o)" \
    "$(table <<MAP | awk -f "$here/time32.awk"
clock_gettime                                     $libc(clock_gettime.o)
                                                  flarepin/libflarepin_core.a(wait.cpp.o)
MAP
)"
check "time32: the 64-bit twin used by our code, the 32-bit one by the C library only" "" \
    "$(table <<MAP | awk -f "$here/time32.awk"
__clock_gettime64                                 $libc(clock_gettime.o)
                                                  $libc(malloc.o)
                                                  flarepin/libflarepin_core.a(wait.cpp.o)
clock_gettime                                     $libc(clock_gettime.o)
                                                  $libc(res_randomid.o)
MAP
)"
check "time32: glibc's internal names of the 32-bit calls, used from libstdc++" \
    "__clock_gettime /usr/lib/gcc-cross/arm-linux-gnueabihf/12/libstdc++.a(chrono.o)
__nanosleep flarepin/libflarepin_core.a(wait.cpp.o)" \
    "$(table <<MAP | awk -f "$here/time32.awk"
__clock_gettime                                   $libc(clock_gettime.o)
                                                  /usr/lib/gcc-cross/arm-linux-gnueabihf/12/libstdc++.a(chrono.o)
__nanosleep                                       $libc(nanosleep.o)
                                                  flarepin/libflarepin_core.a(wait.cpp.o)
__clock_gettime64                                 $libc(clock_gettime.o)
                                                  flarepin/libflarepin_core.a(wait.cpp.o)
MAP
)"
check "time32: a map without the table" "no cross reference table" \
    "$(printf 'Memory Configuration\n' | awk -f "$here/time32.awk")"

# readelf -lW's program headers, as the layout check reads them.
headers() { printf 'Program Headers:\n  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align\n'; cat; }
check "layout: code and writable data on one 64 KiB page" \
    "LOAD 1 (code) shares a 64 KiB page with LOAD 2" \
    "$(headers <<'PH' | awk -f "$here/layout.awk"
  LOAD           0x000000 0x00010000 0x00010000 0x9d234 0x9d234 R E 0x10000
  LOAD           0x09d258 0x000ad258 0x000ad258 0x04488 0x0735c RW  0x10000
PH
)"
check "layout: code after writable data, on the data's last 64 KiB page" \
    "LOAD 2 (code) shares a 64 KiB page with LOAD 1" \
    "$(headers <<'PH' | awk -f "$here/layout.awk"
  LOAD           0x000000 0x00010000 0x00010000 0x01000 0x01000 RW  0x10000
  LOAD           0x001000 0x00011000 0x00011000 0x9d234 0x9d234 R E 0x10000
PH
)"
check "layout: a segment whose offset and address differ modulo 64 KiB" \
    "LOAD 2: offset 0x9d258 and address 0xbe258 differ modulo 64 KiB" \
    "$(headers <<'PH' | awk -f "$here/layout.awk"
  LOAD           0x000000 0x00010000 0x00010000 0x9d234 0x9d234 R E 0x10000
  LOAD           0x09d258 0x000be258 0x000be258 0x04488 0x0735c RW  0x10000
PH
)"
check "layout: RELRO ending inside a 64 KiB page" "RELRO ends at 0xbf000, inside a 64 KiB page" \
    "$(headers <<'PH' | awk -f "$here/layout.awk"
  LOAD           0x000000 0x00010000 0x00010000 0x9d234 0x9d234 R E 0x10000
  LOAD           0x09d258 0x000bd258 0x000bd258 0x04488 0x0735c RW  0x10000
  GNU_RELRO      0x09d258 0x000bd258 0x000bd258 0x01da8 0x01da8 R   0x1
PH
)"
check "layout: no LOAD segment" "no LOAD segment" "$(headers </dev/null | awk -f "$here/layout.awk")"
check "layout: the armv6 build's flarepin-bg" "" \
    "$(headers <<'PH' | awk -f "$here/layout.awk"
  EXIDX          0x09c4a0 0x000ac4a0 0x000ac4a0 0x00d90 0x00d90 R   0x4
  LOAD           0x000000 0x00010000 0x00010000 0x9d234 0x9d234 R E 0x10000
  LOAD           0x09d258 0x000bd258 0x000bd258 0x04488 0x0735c RW  0x10000
  GNU_RELRO      0x09d258 0x000bd258 0x000bd258 0x02da8 0x02da8 R   0x1
PH
)"

# The whole check, given a program of the host's: not one of ours, so it must fail, and say why.
said=$(sh "$here/check_elf.sh" armv7 /bin/true /nonexistent-source /nonexistent-build 2>&1)
status=$?
check "check_elf: the host's /bin/true is refused" "1" "$status"
check "check_elf: ... as no 32-bit ELF" "FAIL: 32-bit ELF" "$(printf '%s\n' "$said" | grep -o '^FAIL: 32-bit ELF')"
check "check_elf: ... and for the missing linker map" "FAIL: the linker map" \
    "$(printf '%s\n' "$said" | grep -o '^FAIL: the linker map')"

# A program that keeps its symbol table is not stripped, debug sections or not.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/main.c"
cc -g0 -o "$work/with_symbols" "$work/main.c"
check "check_elf: the program has a symbol table and no debug section" ".symtab" \
    "$(readelf -SW "$work/with_symbols" | grep -o '\.symtab' | head -n 1)$(readelf -SW "$work/with_symbols" | grep -o '\.debug_' | head -n 1)"
check "check_elf: ... and is refused as not stripped" "FAIL: stripped" \
    "$(sh "$here/check_elf.sh" arm64 "$work/with_symbols" /nonexistent-source /nonexistent-build 2>&1 |
        grep -o '^FAIL: stripped')"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of the checks failed"; exit 1; }
