#!/bin/sh
# The README's example of a call trace turned into source lines, held to this build: its address
# is in the trace of the packaged flarepin-bg run off a Raspberry Pi, and addr2line, on the debug
# file of the -dbgsym package, ends with the function and source line that the README shows.
# usage: readme_trace.sh <package.deb> <its -dbgsym package> <qemu-user> <cpu> <README.md>
set -u
deb=$1 ddeb=$2 qemu=$3 cpu=$4 readme=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work" && dpkg-deb -x "$ddeb" "$work" || exit 1
# The README's addresses are those of the release's packages, built on Debian 12 by its GCC 12:
# another compiler (trixie's GCC 14) lays the program out otherwise.
readme_gcc=12
if ! dpkg-deb -f "$deb" Built-Using | grep -q "gcc-$readme_gcc ("; then
    echo "SKIPPED: built by another GCC than the README's example ($(dpkg-deb -f "$deb" Built-Using | grep -o 'gcc-[0-9]* ' | head -n 1)not gcc-$readme_gcc)"
    exit 77
fi

# The command's address, and the comment lines after it but the first ("# ...").
address=$(sed -n 's/^addr2line .*\.debug \(0x[0-9a-f]*\)$/\1/p' "$readme")
[ -n "$address" ] || { echo "FAIL: no addr2line example with an address in $readme"; exit 1; }
shown=$(sed -n '/^addr2line .*\.debug 0x/,/^```/{/^# /p}' "$readme" | tail -n +2 | sed 's/^# //')

trace=$(FLAREPIN_BACKTRACE=1 "$qemu" -cpu "$cpu" "$work/usr/bin/flarepin-bg" 2>&1)
failures=0
if printf '%s\n' "$trace" | grep -qF "[$address]"; then
    echo "ok: $address is in flarepin-bg's trace off a Raspberry Pi"
else
    printf '%s\n' "$trace"
    echo "FAIL: $address is not in flarepin-bg's trace above: take the README's address from it"
    failures=$((failures + 1))
fi
id=$(readelf -n "$work/usr/bin/flarepin-bg" | sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p')
resolved=$(addr2line -f -C -i -e "$work/usr/lib/debug/.build-id/$id.debug" "$address" |
    tail -n "$(printf '%s\n' "$shown" | wc -l)")
if [ "$resolved" = "$shown" ]; then
    echo "ok: addr2line ends as the README shows: $(printf '%s' "$resolved" | tr '\n' ' ')"
else
    printf 'addr2line ends:\n%s\nthe README shows:\n%s\n' "$resolved" "$shown"
    echo "FAIL: the README's addr2line example is not what this build gives"
    failures=$((failures + 1))
fi
exit "$failures"
