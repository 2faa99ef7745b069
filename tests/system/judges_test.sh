#!/bin/sh
# The judges that the system and distro cases share (helpers.sh), of a pin's timeline, of the
# service and of what a purge left, each given what it must pass and what it must refuse: a judge
# broken into passing everything fails here, where every board would pass it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=helpers.sh
. "$here/helpers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A timeline from its phases: the pin's state before, then a change after each phase in ms.
timeline() { # <first state: function level> <first level> <ms>...
    first_function=$1 level=$2
    shift 2
    t=100
    echo "0 function=$first_function level=low"
    for phase in "$@"; do
        echo "$t function=output level=$level"
        t=$((t + phase))
        if [ "$level" = high ]; then level=low; else level=high; fi
    done
}

judged() { # <what> <pass|refuse> <judge and arguments, the timeline's file last>
    what=$1 expected=$2
    shift 2
    if "$@" >"$work/said" 2>&1; then got=pass; else got=refuse; fi
    if [ "$got" = "$expected" ]; then
        echo "ok: $what"
    else
        echo "FAIL: $what: expected $expected, the judge said $got"
        sed 's/^/  /' "$work/said"
        failures=$((failures + 1))
    fi
}

timeline input high 1000 1000 1000 1000 >"$work/t"
judged "rhythm: four changes a second apart, from high" pass rhythm "$work/t" 4 high
judged "rhythm: ... but five asked for" refuse rhythm "$work/t" 5 high
judged "rhythm: ... but the first change asked to be low" refuse rhythm "$work/t" 4 low
for t in 0 1000 2000 3000 4000 5000; do echo "$t function=output level=high"; done >"$work/t"
judged "rhythm: a pin that never changes" refuse rhythm "$work/t" 2 high
timeline input high 1000 500 1000 1000 >"$work/t"
judged "rhythm: a phase of half a second" refuse rhythm "$work/t" 4 high
timeline input high 1000 1600 1000 1000 >"$work/t"
judged "rhythm: a phase of 1.6 s" refuse rhythm "$work/t" 4 high
{ echo "0 function=input level=low"; echo "100 function=input level=high"; echo "1100 function=input level=low"
  echo "2100 function=input level=high"; } >"$work/t"
judged "rhythm: changes of a pin that is not an output" refuse rhythm "$work/t" 1 high

timeline input high 1000 1000 1000 1000 >"$work/t"
judged "phases_of_a_second: a second each" pass phases_of_a_second "$work/t"
timeline input high 1000 1300 700 1000 >"$work/t"
judged "phases_of_a_second: a late sample, 1.3 s then 0.7 s" pass phases_of_a_second "$work/t"
timeline input high 1000 1000 400 1000 >"$work/t"
judged "phases_of_a_second: a phase of 0.4 s" refuse phases_of_a_second "$work/t"
timeline input high 1000 1000 700 1000 >"$work/t"
judged "phases_of_a_second: 0.7 s after a second" refuse phases_of_a_second "$work/t"
timeline input high 1000 2000 1000 >"$work/t"
judged "phases_of_a_second: a phase of 2 s" refuse phases_of_a_second "$work/t"
timeline input high 1000 1000 >"$work/t"
judged "phases_of_a_second: two changes only" refuse phases_of_a_second "$work/t"
echo "0 function=output level=high" >"$work/t"
judged "phases_of_a_second: a pin that never changes" refuse phases_of_a_second "$work/t"
{ echo "0 function=input level=low"; echo "100 function=input level=high"; echo "1100 function=input level=low"
  echo "2100 function=input level=high"; echo "3100 function=input level=low"; } >"$work/t"
judged "phases_of_a_second: changes of a pin that is not an output" refuse phases_of_a_second "$work/t"

# A watcher held off by the host: a distro run's timeline on the emulated Pi 2, where the watcher
# saw the first change 135 ms late, and the same with a gap too short to explain the phase.
seen_late() { # <gap of the first change, as the watcher says it>
    echo "128452 function=output level=high"
    echo "128627 function=output level=low${1:+ gap=$1}"
    for t in 129492 130493 131493 132492; do
        level=$( [ $((t / 1000 % 2)) = 1 ] && echo high || echo low)
        echo "$t function=output level=$level"
    done
}
seen_late 135 >"$work/t"
judged "phases_of_a_second: 0.865 s after a change seen within a gap of 135 ms" pass phases_of_a_second "$work/t"
judged "rhythm: the same" pass rhythm "$work/t" 4 low
seen_late "" >"$work/t"
judged "phases_of_a_second: 0.865 s after a change seen on time" refuse phases_of_a_second "$work/t"
judged "rhythm: the same" refuse rhythm "$work/t" 4 low
seen_late 20 >"$work/t"
judged "phases_of_a_second: 0.865 s, a gap of 20 ms before it" refuse phases_of_a_second "$work/t"
{ echo "0 function=output level=low"; echo "100 function=output level=high"; echo "1100 function=output level=low"
  echo "2800 function=output level=high gap=400"; echo "3800 function=output level=low"; } >"$work/t"
judged "rhythm: 1.7 s to a change seen within a gap of 400 ms" pass rhythm "$work/t" 4 high
sed 's/ gap=400//' "$work/t" >"$work/t2"
judged "rhythm: 1.7 s to a change seen on time" refuse rhythm "$work/t2" 4 high

# The service's judges.
printf 'Started flarepin-bg.service\n' >"$work/journal"
judged "started_once: active, no restart" pass started_once active 0 "$work/journal"
judged "started_once: a restart after the reboot" refuse started_once active 1 "$work/journal"
judged "started_once: still activating" refuse started_once activating 0 "$work/journal"
printf "thread 'main' failed (pin taken) at flarepin/src/gpio/bcm2835.cpp:1:1:\n" >>"$work/journal"
judged "started_once: active, but a failure in the journal" refuse started_once active 0 "$work/journal"
judged "start_failed_within: failed after 1 s" pass start_failed_within 1 1 60
judged "start_failed_within: a start that succeeds" refuse start_failed_within 0 1 60
judged "start_failed_within: failed at the start timeout" refuse start_failed_within 1 90 60
judged "start_failed_within: failed just within the limit" pass start_failed_within 1 59 60
judged "start_failed_within: failed at the limit" refuse start_failed_within 1 60 60
judged "left_after_a_few_restarts: 5, failed, none since" pass left_after_a_few_restarts 5 yes 5
# The bounds both ways: two restarts at the fewest, the start limit's eleven at the most.
for restarts in 2 11; do
    judged "left_after_a_few_restarts: $restarts" pass left_after_a_few_restarts $restarts yes $restarts
done
for restarts in 1 12 40; do
    judged "left_after_a_few_restarts: $restarts, then left failed" refuse \
        left_after_a_few_restarts $restarts yes $restarts
done
judged "left_after_a_few_restarts: never restarted" refuse left_after_a_few_restarts 0 yes 0
judged "left_after_a_few_restarts: restarting still" refuse left_after_a_few_restarts 5 yes 6
judged "left_after_a_few_restarts: not failed" refuse left_after_a_few_restarts 5 no 5

# state_changes: what a purge left, but what an installed package owns.
printf '%s\n' "device /dev/gpiomem root:root 600" "file /etc/passwd f root:root 644" \
    "group root:0:" "user root:0:0:/root:/bin/sh" | LC_ALL=C sort >"$work/before"
echo /usr/lib/owned.so >"$work/owned"
as_before() { [ -z "$(state_changes "$work/before" "$work/after" "$work/owned")" ]; }
state_after() { { cat "$work/before"; [ $# -eq 0 ] || printf '%s\n' "$@"; } | LC_ALL=C sort >"$work/after"; }
state_after
judged "state_changes: nothing changed" pass as_before
state_after "file /usr/lib/owned.so f root:root 644"
judged "state_changes: a dependency's file" pass as_before
state_after "file /var/lib/flarepin d root:root 755"
judged "state_changes: a folder left" refuse as_before
state_after "user gpio:999:999:/:/usr/sbin/nologin"
judged "state_changes: a user made" refuse as_before
sed 's/root:root 600/root:gpio 660/' "$work/before" | LC_ALL=C sort >"$work/after"
judged "state_changes: the device's group and mode" refuse as_before
grep -v '^file /etc/passwd' "$work/before" >"$work/after"
judged "state_changes: a file gone" refuse as_before
echo "file /usr/lib/owned.so f root:root 644" >>"$work/before"
sed 's|owned.so f root:root 644|owned.so f root:root 755|' "$work/before" | LC_ALL=C sort >"$work/after"
LC_ALL=C sort -o "$work/before" "$work/before"
judged "state_changes: a package's file changed" refuse as_before

# system_state, the listing they compare, on this machine: each kind of line is there (the
# device's through a stand-in), and what the system changes as it runs is not.
echo device >"$work/gpiomem"
chmod 640 "$work/gpiomem"
system_device="$work/gpiomem" system_state >"$work/state" 2>"$work/state.err"
lists() { grep -qE "$1" "$work/state"; }
judged "system_state: the users" pass lists '^user root:0:0:/root:'
judged "system_state: the groups" pass lists '^group root:0:'
judged "system_state: the device's owner, group and mode" pass \
    lists "^device $work/gpiomem $(id -un):$(id -gn) 640\$"
judged "system_state: the files under /etc, by type, owner and mode" pass \
    lists '^file /etc/passwd f root:root 644$'
judged "system_state: the contents of /etc's files" pass lists '^content [0-9a-f]{32}  /etc/passwd$'
judged "system_state: nothing of /var/log" refuse lists '^file /var/log/'
judged "system_state: not /etc/group, whose gpio line stays" refuse lists '^content [0-9a-f]{32}  /etc/group$'

[ "$failures" -eq 0 ] || { echo "$failures check(s) of the judges failed"; exit 1; }
