#!/bin/sh
# Every script answers --help with its usage, and does nothing else: no build, no install, no
# board (the commands that would do them are stand-ins that fail here, and the tree stays as it
# was); a bad option, or an option without its value, gets the script's own message and exit 2.
# usage: options_test.sh <checkout>
set -u
top=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
# What a script would run to build, install, boot or measure.
for command in cmake ninja apt-get dpkg-buildpackage qemu-system-arm qemu-system-aarch64 gcc python3; do
    printf '#!/bin/sh\necho "%s ran" >>%s/ran\nexit 1\n' "$command" "$stubs" >"$stubs/$command"
    chmod +x "$stubs/$command"
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The usage's first line names the script as it is called; -h is --help.
for script in scripts/build scripts/test scripts/lint scripts/bench scripts/demo tests/distro/run \
    tools/emulated-board/board; do
    for option in --help -h; do
        out=$(PATH="$stubs:$PATH" "$top/$script" $option 2>&1)
        status=$?
        [ "$status" = 0 ] || fail "$script $option exited $status: $out"
        first=$(printf '%s\n' "$out" | sed -n 1p)
        case $first in
            "usage: $script"|"usage: $script "*) ;;
            *) fail "$script $option did not begin with its usage line: $first" ;;
        esac
        [ "$(printf '%s\n' "$out" | wc -l)" -gt 2 ] || fail "$script $option said only: $out"
        [ ! -e "$stubs/ran" ] || fail "$script $option ran $(cat "$stubs/ran")"
        rm -f "$stubs/ran"
    done
done
# Refused before anything runs, by the script's own message and its usage line. The bench checks
# its options with python3, which it must have for them: the real one. Options are taken whole
# (bench's --no is no --no-board), numbers as decimal.
for call in "scripts/build --bogus" "scripts/test --bogus" "scripts/lint --bogus" \
    "scripts/demo --bogus" "scripts/demo --seconds" "scripts/demo --seconds x" \
    "scripts/demo --seconds 0" "scripts/demo --seconds 000" \
    "scripts/demo --seconds 99999999999999999999" "scripts/demo --board" \
    "scripts/demo --board pi9" "scripts/bench --bogus" "scripts/bench --seconds" \
    "scripts/bench --seconds 5" "scripts/bench --no" "scripts/bench --board pi5" \
    "tests/distro/run" "tests/distro/run --bogus" "tools/emulated-board/board" \
    "tools/emulated-board/board bogus" "tools/emulated-board/board --board"; do
    script=${call%% *}
    name=${script##*/}
    path="$stubs:$PATH"
    [ "$script" = scripts/bench ] && path=$PATH
    # shellcheck disable=SC2086
    out=$(PATH=$path "$top/$script" ${call#"$script"} 2>&1 </dev/null)
    status=$?
    [ "$status" = 2 ] || fail "'$call' exited $status, not 2: $out"
    printf '%s\n' "$out" | grep -q "^$name: \|^$script: \|^distro/run: " ||
        fail "'$call' did not say so in its own words: $out"
    printf '%s\n' "$out" | grep -q "^usage: $script\|^board: usage: board" ||
        fail "'$call' did not give the usage: $out"
    printf '%s\n' "$out" | grep -q 'line [0-9]*:' && fail "'$call' gave the shell's message: $out"
    [ ! -e "$stubs/ran" ] || fail "'$call' ran $(cat "$stubs/ran")"
    rm -f "$stubs/ran"
done
[ "$failures" = 0 ] && echo "options: every script's --help and refusals as they should be"
exit "$failures"
