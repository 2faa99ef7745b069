#!/bin/sh
# scripts/demo builds before every run, so that what boots is what the tree holds: with the
# programs built already it still runs the build (ninja makes it quick where nothing changed);
# it shows what it installs and what it links; a build that fails shows the compiler's message
# and no board boots; a Ctrl-C or SIGTERM during the build is said, ends the build with it and
# boots nothing. The demo runs in a tree of its own, its build and board stand-ins: cmake as the
# case says, a board that only notes that it ran.
# usage: demo_build_test.sh <checkout>
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree bin=$work/bin
mkdir -p "$tree/scripts" "$tree/tools/emulated-board" "$tree/build/armhf/bin" "$bin"
cp "$top/scripts/demo" "$top/scripts/lib.sh" "$top/scripts/usage.sh" "$tree/scripts/"
# Built before, by an earlier run.
touch "$tree/build/armhf/build.ninja"
for program in flarepin-loop flarepin-bg flarepin-observe; do
    printf '#!/bin/sh\n' >"$tree/build/armhf/bin/$program"
    chmod +x "$tree/build/armhf/bin/$program"
done
# The tools the demo uses, and no ninja.
for tool in sed tee grep head tail ls tr mkdir mktemp rm cat id nproc basename dirname sleep flock; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
stub() {
    printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
    chmod +x "$bin/$1"
}
stub apt-get "echo \"apt-get \$*\" >>$work/ran"
for command in g++ arm-linux-gnueabihf-g++ arm-linux-gnueabi-g++ aarch64-linux-gnu-g++ \
    dpkg-buildpackage dh; do
    stub "$command" "exit 1"
done
stub board "echo \"board \$*\" >>$work/ran
[ \"\$3\" != describe ] || echo 'Raspberry Pi 2 (stand-in)'"
mv "$bin/board" "$tree/tools/emulated-board/board"
cmake_as() {
    case $1 in
        builds) stub cmake "echo \"cmake \$*\" >>$work/ran
echo '[1/2] Building CXX object loop/CMakeFiles/flarepin-loop.dir/src/main.cpp.o'
echo '[2/2] Linking CXX executable bin/flarepin-loop'" ;;
        fails) stub cmake "echo \"cmake \$*\" >>$work/ran
echo 'FAILED: loop/CMakeFiles/flarepin-loop.dir/src/main.cpp.o'
echo 'loop/src/main.cpp:1:2: error: #error planted'
echo 'ninja: build stopped: subcommand failed.'
exit 1" ;;
        # A build that notes the signal that stops it; unstopped, it ends after 30 s.
        slow) stub cmake "echo \"cmake \$*\" >>$work/ran
trap 'echo \"cmake stopped\" >>$work/ran; kill \$!; exit 130' INT TERM
echo \$\$ >$work/cmake.pid
sleep 30 & wait" ;;
    esac
}
setsid=$(command -v setsid) env=$(command -v env)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# demo <cmake's case> <the signal to send during the build, or none>: its output in $out, its
# status in $status, what ran in $ran.
demo() {
    rm -f "$work/ran" "$work/cmake.pid"
    cmake_as "$1"
    if [ "$2" = none ]; then
        out=$(PATH=$bin "$tree/scripts/demo" --seconds 1 2>&1)
        status=$?
    else
        # A Ctrl-C at a terminal goes to the demo's whole process group; a SIGTERM to the demo.
        PATH=$bin "$setsid" "$env" --default-signal=INT "$tree/scripts/demo" --seconds 1 \
            >"$work/out" 2>&1 &
        pid=$!
        i=0
        while [ ! -s "$work/cmake.pid" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        case $2 in
            INT) kill -INT "-$pid" ;;
            TERM) kill -TERM "$pid" ;;
        esac
        wait "$pid"
        status=$?
        out=$(cat "$work/out")
    fi
    ran=$(cat "$work/ran" 2>/dev/null)
}
# What it installs: ninja is missing, which root installs. A user would be told the one line to
# run, and nothing built: there ninja is a stand-in too, and the cross compilers must be there.
root=no
[ "$(id -u)" = 0 ] && root=yes
[ $root = yes ] || stub ninja "exit 1"

demo builds none
if [ $root = no ] && printf '%s\n' "$out" | grep -q "^missing packages"; then
    echo "skipped: run as root, or install what the demo asks for: $out"
    exit 77
fi
[ "$status" = 0 ] || fail "the demo with a build that works ended with $status: $out"
built="cmake --build --preset armhf --target flarepin-loop flarepin-bg flarepin-observe"
printf '%s\n' "$ran" | grep -qx "$built" ||
    fail "the demo did not build its programs, which were built before: $ran"
printf '%s\n' "$out" | grep -qx "    \[2/2\] linked bin/flarepin-loop" ||
    fail "the demo did not show what it linked: $out"
if [ $root = yes ]; then
    printf '%s\n' "$out" | grep -qE '^    installing:( [^ ]+)* ninja-build( |$)' ||
        fail "the demo did not show what it installs: $out"
fi
printf '%s\n' "$ran" | grep -q "^board .* run " || fail "the demo did not boot its board: $ran"

demo fails none
[ "$status" = 1 ] || fail "the demo with a build that fails ended with $status, not 1: $out"
printf '%s\n' "$out" | grep -qx "loop/src/main.cpp:1:2: error: #error planted" ||
    fail "the demo did not show the compiler's message: $out"
printf '%s\n' "$ran" | grep -q "^board .* run " &&
    fail "the demo booted a board after a failed build: $out"

for signal in INT:130:Ctrl-C TERM:143:SIGTERM; do
    name=${signal%%:*} said=${signal##*:} code=${signal#*:} code=${code%%:*}
    demo slow "$name"
    [ "$status" = "$code" ] ||
        fail "SIG$name during the build: the demo ended with $status, not $code: $out"
    printf '%s\n' "$out" | grep -qx "demo: stopped at $said during the build; nothing booted" ||
        fail "SIG$name during the build was not said: $out"
    printf '%s\n' "$out" | grep -q "can't read\|line [0-9]*:" &&
        fail "SIG$name: a stray message: $out"
    printf '%s\n' "$ran" | grep -qx "cmake stopped" || fail "SIG$name did not stop the build"
    printf '%s\n' "$ran" | grep -q "^board .* run " &&
        fail "SIG$name during the build: a board booted"
done
[ "$failures" = 0 ] && echo "demo: built at every run, a failed build shown, a stop said"
exit "$failures"
