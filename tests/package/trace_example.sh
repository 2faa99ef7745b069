#!/bin/sh
# The troubleshooting page's example of a call trace turned into source lines, held to this
# build: its frame and address ("frame `7: [0x10b82]`") are in the trace of the packaged
# flarepin-bg run off a Raspberry Pi, and addr2line, on the debug file of the -dbgsym package,
# ends with the function and source line that the page shows.
# usage: trace_example.sh <package.deb> <its -dbgsym package> <qemu-user> <cpu> <page.md>
set -u
deb=$1 ddeb=$2 qemu=$3 cpu=$4 page=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work" && dpkg-deb -x "$ddeb" "$work" || exit 1
# The page's addresses are those of the release's packages, built on Debian 12 by its GCC 12:
# another compiler (trixie's GCC 14) lays the program out otherwise.
page_gcc=12
if ! dpkg-deb -f "$deb" Built-Using | grep -q "gcc-$page_gcc ("; then
    echo "SKIPPED: built by another GCC than the page's example ($(dpkg-deb -f "$deb" Built-Using | grep -o 'gcc-[0-9]* ' | head -n 1)not gcc-$page_gcc)"
    exit 77
fi

# The command's address, and the comment lines after it but the first ("# ...").
address=$(sed -n 's/^addr2line .*\.debug \(0x[0-9a-f]*\)$/\1/p' "$page")
[ -n "$address" ] || { echo "FAIL: no addr2line example with an address in $page"; exit 1; }
shown=$(sed -n '/^addr2line .*\.debug 0x/,/^```/{/^# /p}' "$page" | tail -n +2 | sed 's/^# //')

# The frame as the text names it, which is as the trace prints it.
frame=$(sed -n "s/.*frame \`\([0-9]*\): \[$address\]\`.*/\1/p" "$page")
[ -n "$frame" ] || { echo "FAIL: $page names no frame \`N: [$address]\`"; exit 1; }
trace=$(FLAREPIN_BACKTRACE=1 "$qemu" -cpu "$cpu" "$work/usr/bin/flarepin-bg" 2>&1)
failures=0
if printf '%s\n' "$trace" | grep -qxF "  $frame: [$address]"; then
    echo "ok: $frame: [$address] is in flarepin-bg's trace off a Raspberry Pi"
else
    printf '%s\n' "$trace"
    echo "FAIL: $frame: [$address] is not in flarepin-bg's trace above: take the page's from it"
    failures=$((failures + 1))
fi
id=$(readelf -n "$work/usr/bin/flarepin-bg" | sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p')
resolved=$(addr2line -f -C -i -e "$work/usr/lib/debug/.build-id/$id.debug" "$address" |
    tail -n "$(printf '%s\n' "$shown" | wc -l)")
if [ "$resolved" = "$shown" ]; then
    echo "ok: addr2line ends as the page shows: $(printf '%s' "$resolved" | tr '\n' ' ')"
else
    printf 'addr2line ends:\n%s\nthe page shows:\n%s\n' "$resolved" "$shown"
    echo "FAIL: the page's addr2line example is not what this build gives"
    failures=$((failures + 1))
fi
exit "$failures"
