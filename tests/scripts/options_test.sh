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
for script in build test lint bench demo; do
    out=$(PATH="$stubs:$PATH" "$top/scripts/$script" --help 2>&1)
    status=$?
    [ "$status" = 0 ] || fail "$script --help exited $status: $out"
    printf '%s\n' "$out" | grep -q "scripts/$script\|^[A-Z][a-z]" || fail "$script --help printed no usage: $out"
    [ ! -e "$stubs/ran" ] || fail "$script --help ran $(cat "$stubs/ran")"
    rm -f "$stubs/ran"
done
# Refused before anything runs, by the script's own message. The bench checks its options with
# python3, which it must have for them: the real one.
for call in "build --bogus" "test --bogus" "lint --bogus" "demo --bogus" "demo --seconds" \
    "demo --seconds x" "demo --board" "demo --board pi9" "bench --bogus" "bench --seconds" \
    "bench --seconds 5"; do
    script=${call%% *}
    path="$stubs:$PATH"
    [ "$script" = bench ] && path=$PATH
    # shellcheck disable=SC2086
    out=$(PATH=$path "$top/scripts/$script" ${call#* } 2>&1 </dev/null)
    status=$?
    [ "$status" = 2 ] || fail "'$call' exited $status, not 2: $out"
    printf '%s\n' "$out" | grep -q "^$script: \|^scripts/$script: \|^usage: scripts/$script" ||
        fail "'$call' did not say so in its own words: $out"
    printf '%s\n' "$out" | grep -q 'line [0-9]*:' && fail "'$call' gave the shell's message: $out"
    [ ! -e "$stubs/ran" ] || fail "'$call' ran $(cat "$stubs/ran")"
    rm -f "$stubs/ran"
done
[ "$failures" = 0 ] && echo "options: every script's --help and refusals as they should be"
exit "$failures"
