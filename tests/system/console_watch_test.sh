#!/bin/bash
# The board tool's watch of the console (follow_console), on the host, with a stand-in for QEMU
# that writes the console's lines: a guest that keeps talking for longer than the silence is not
# frozen, one that goes quiet once up is, within the silence, and the marker ends the copy with
# every line before it shown. A silence clock that the console's growth does not reset fails the
# first; one that never runs out, the second.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/emulated-board/board
. "$here/../../tools/emulated-board/board"
set +e  # the board tool's own -e is for its steps, not for a test's judgements
work=$(mktemp -d)
trap 'kill "$guest" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# A stand-in guest: "up", then a line every second for <talk> seconds, then the marker or, with
# quiet, nothing more for a minute.
stand_in() { # <log> <talk seconds> <done|quiet>
    {
        echo FLAREPIN-GUEST-UP
        for ((i = 1; i <= $2; i++)); do sleep 1; echo "FLAREPIN-ALIVE $i"; done
        [ "$3" != "done" ] || echo "$done_marker"
        exec sleep 60  # killed as the guest, leaving nothing behind
    } >"$1" &
    guest=$!
}
judge() { # <what> <expected ended> <most seconds> <text in the copy>
    if [ "$ended" = "$2" ] && [ "$took" -le "$3" ] && grep -qF -- "$4" "$work/copy"; then
        echo "ok: $1 ($ended after $took s)"
    else
        echo "FAIL: $1: ended $ended after $took s, expected $2 within $3 s with '$4' shown"
        failures=$((failures + 1))
    fi
    kill "$guest" 2>/dev/null
    wait "$guest" 2>/dev/null
}

stand_in "$work/talks.log" 8 "done"
start=$SECONDS
follow_console "$work/talks.log" "$guest" 60 3 >"$work/copy"
took=$((SECONDS - start))
judge "a guest that talks for 8 s under a silence of 3 s is not frozen" "done" 12 "FLAREPIN-ALIVE 8"

stand_in "$work/quiet.log" 2 quiet
start=$SECONDS
follow_console "$work/quiet.log" "$guest" 60 3 >"$work/copy"
took=$((SECONDS - start))
judge "a guest quiet once up is frozen within the silence" frozen 7 "FLAREPIN-ALIVE 2"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of the console's watch failed"; exit 1; }
