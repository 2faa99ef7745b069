# shellcheck shell=sh
# What the system-test scripts share, run by the emulated board's init (busybox sh) ahead of the
# script itself. A script runs its cases with case_ and ends with finish, which prints the TAP
# plan of the cases that ran: "ok N - name" or "not ok N - name", with "# " lines saying why.
# Each case has CASE_LIMIT seconds (120 unless the script sets it): one still running then is
# ended, and its report says that it ran out of time. The cases before first_case (1 unless set)
# are passed over: a board booted again after a freeze runs those not yet run.
n=0
failures=0

case_() { # <name> <function> [<arguments>...]
    n=$((n + 1))
    [ "$n" -ge "${first_case:-1}" ] || return 0
    case_name=$1
    shift
    limit=${CASE_LIMIT:-120}
    rm -f /tmp/case.late
    # For the harness, which names the case begun last when the board stops answering.
    echo "FLAREPIN-CASE $n - $case_name"
    "$@" >/tmp/case.out 2>&1 &
    case_pid=$!
    # The watchdog ends the case and what it runs now; its own sleep is left to end by itself.
    # shellcheck disable=SC2046  # the children's numbers, one word each
    (sleep "$limit" && kill -0 "$case_pid" 2>/dev/null && touch /tmp/case.late &&
        kill -TERM $(cat "/proc/$case_pid/task/$case_pid/children") "$case_pid") 2>/dev/null &
    watchdog=$!
    if wait "$case_pid"; then
        echo "ok $n - $case_name"
    else
        failures=$((failures + 1))
        echo "not ok $n - $case_name"
    fi
    kill "$watchdog" 2>/dev/null
    [ ! -e /tmp/case.late ] || echo "ran out of its time limit of $limit s" >>/tmp/case.out
    sed 's/^/# /' /tmp/case.out
    return 0
}

finish() {
    echo "1..$n"
    [ "$failures" -eq 0 ]
}

fail() { echo "$*"; return 1; }

# The test stand-in for Raspberry Pi OS's /dev/gpiomem, over this board's GPIO block.
load_gpiomem() { insmod /gpiomem.ko base="$FLAREPIN_GPIO_BASE"; }

# Polls <condition> <args...> every 10 ms until it holds, for at most 15 s.
poll() {
    tries=0
    until "$@"; do
        [ "$tries" -ge 1500 ] && return 1
        sleep 0.01
        tries=$((tries + 1))
    done
}

lines() { [ "$(wc -l </tmp/out)" -ge "$1" ]; }

state_is() { [ "$(flarepin-observe state)" = "function=$1 level=$2" ]; }

expect_state() { # <function> <level>
    state=$(flarepin-observe state)
    [ "$state" = "function=$1 level=$2" ] || fail "pin is '$state', expected function=$1 level=$2"
}

# Standard output began with <lines> and went on alternating "on" and "off".
expect_lines() { # <lines, space-separated>
    got=$(tr '\n' ' ' </tmp/out)
    case "$got" in
        "$1 "*) ;;
        *) fail "standard output was '$got', expected it to begin '$1 '"; return 1 ;;
    esac
    awk 'NR % 2 == 1 && $0 != "on" || NR % 2 == 0 && $0 != "off" { exit 1 }' /tmp/out ||
        fail "standard output was '$got'"
}

expect_function() { # <function>, whatever the level
    state=$(flarepin-observe state)
    case $state in
        "function=$1 level="*) ;;
        *) fail "pin is '$state', expected function=$1" ;;
    esac
}

expect_empty() { # <file> <what>
    [ ! -s "$1" ] || { echo "$2 was not empty:"; cat "$1"; return 1; }
}

expect_text() { # <file> <text>
    grep -qF -- "$2" "$1" || { echo "no '$2' in:"; cat "$1"; return 1; }
}

expect_line() { # <file> <line number> <text>
    got=$(sed -n "$2p" "$1")
    [ "$got" = "$3" ] || { echo "line $2 is '$got', expected '$3':"; cat "$1"; return 1; }
}

# Runs <command> with standard output and error in /tmp/out and /tmp/err and expects it to end at
# once with status 101, nothing on standard output and each of <texts> on standard error.
expect_failure() { # <command> <texts...>
    sh -c "$1" >/tmp/out 2>/tmp/err
    status=$?
    shift
    [ "$status" = 101 ] || { fail "exit status $status:"; cat /tmp/err; return 1; }
    expect_empty /tmp/out "standard output" || return 1
    for text in "$@"; do
        expect_text /tmp/err "$text" || return 1
    done
}

# The judges of a pin's timeline, as flarepin-observe watch writes it ("<ms> function=<f>
# level=<l>" lines, with " gap=<ms>" where the watcher was held off before it saw a change, which
# then came up to that long before <ms>); judges_test.sh feeds them timelines they must refuse.
# A phase is judged by what it may have lasted: from its length as seen, less the gap of the
# change that ends it, to its length plus the gap of the change that began it.

# The pin's level changes in a watch file, counted while it is an output: at least <min> of
# them, the first to <first>, alternating, each phase 1 s. The observer is a process of its own
# on an emulated CPU and may see a change some milliseconds late, so a phase counts as 1 s from
# 950 to 1500 ms; the host's process tests hold the waits to the full second.
rhythm() { # <watch file> <min changes> <first level>
    awk -v min="$2" -v first="$3" '
        {
            split($3, a, "="); l = a[2]
            gap = $4 ~ /^gap=/ ? substr($4, 5) + 0 : 0
            if (!seen) { seen = 1; last = l; next }
            if ($2 != "function=output" || l == last) next
            changes++
            if (changes == 1 && l != first) { print "first change is to " l; bad = 1 }
            if (changes > 1) {
                d = $1 - t
                if (d + began < 950 || d - gap > 1500) { print "phase " changes - 1 " lasted " d " ms"; bad = 1 }
            }
            t = $1; began = gap; last = l
        }
        END {
            if (changes < min) { print "only " changes + 0 " level changes"; bad = 1 }
            exit bad
        }' "$1" || { echo "pin timeline:"; cat "$1"; return 1; }
}

# The distro cases' judge, for a pin watched some seconds after a program started (blinks in
# tests/distro/cases.sh says why a short phase may count).
phases_of_a_second() { # <watch file>
    awk '$2 != "function=output" { next }
         seen && $3 != last {
             gap = $4 ~ /^gap=/ ? substr($4, 5) + 0 : 0
             changes++
             phase = $1 - t
             longest = phase + began
             if (changes > 1 && (phase - gap > 1600 || (longest < 900 && (longest < 500 || previous + phase < 1900))))
                 bad = 1
             previous = changes > 1 ? phase : 0
             t = $1
             began = gap
         }
         { seen = 1; last = $3 }
         END { exit !(changes >= 3 && !bad) }' "$1"
}

# The distro cases' judges of the service (judges_test.sh feeds them what they must refuse).

# Started once after a boot and running: the unit active, no restart, no failure in its journal.
started_once() { # <unit state> <restarts> <journal file>
    [ "$1" = active ] && [ "$2" = 0 ] && ! grep -q ' failed (' "$3"
}

# A start that had to fail did, and within <limit> seconds (not at a start timeout).
start_failed_within() { # <systemctl's exit status> <seconds it took> <limit>
    [ "$1" -ne 0 ] && [ "$2" -lt "$3" ]
}

# Left failed after a few automatic restarts (2 to 11), and none since.
left_after_a_few_restarts() { # <restarts> <failed: yes|no> <restarts some seconds later>
    [ "$1" -ge 2 ] && [ "$1" -le 11 ] && [ "$2" = yes ] && [ "$3" = "$1" ]
}

# The distro cases' listing of the system (judges_test.sh runs it on the host, system_device
# naming a stand-in for the device). What a purge must put back as it was: the users and groups (but gpio, which stays, as the
# README says), the device's owner and mode, the files and links under /etc, /usr/lib and /var by
# name, type, owner and mode, and the contents of /etc's files. Left out: what the system itself
# changes as it runs (logs, caches, apt's and dpkg's state, systemd's timestamps), the tests' own
# files, and /etc's group files (gpio's line) and their backups.
system_state() {
    getent passwd | cut -d: -f1,3,4,6,7 | sed 's/^/user /'
    getent group | grep -v '^gpio:' | cut -d: -f1,3,4 | sed 's/^/group /'
    stat -c 'device %n %U:%G %a' "${system_device:-/dev/gpiomem}"
    find /etc /usr/lib /var -xdev \( -path /var/log -o -path /var/cache -o -path /var/tmp \
        -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/backups -o -path /var/spool \
        -o -path /var/lib/logrotate -o -path /var/lib/private -o -path "${state:-}" \
        -o \( -path '/var/lib/systemd/*' ! -path '/var/lib/systemd/deb-systemd-*' \) \
        -o -path '/etc/*-' -o -path /etc/.pwd.lock -o -path /etc/.updated -o -path /var/.updated \
        -o -path /etc/ld.so.cache -o -path /etc/udev/hwdb.bin \) \
        -prune -o -printf 'file %p %y %u:%g %m\n' 2>/dev/null
    find /etc -xdev \( -path '/etc/*-' -o -path /etc/.pwd.lock -o -path /etc/.updated \
        -o -path /etc/ld.so.cache -o -path /etc/udev/hwdb.bin -o -path /etc/group \
        -o -path /etc/gshadow \) -prune -o -type f -exec md5sum {} + | sed 's/^/content /'
}

# What changed between two sorted listings of system_state (tests/distro/cases.sh), less what
# appeared in a file that an installed package owns (a path per line in <owned>): "< " lines for
# what was there before, "> " for what is there now. Empty when nothing changed.
state_changes() { # <before> <after> <owned>
    LC_ALL=C diff "$1" "$2" | sed -n 's/^\([<>]\) /\1 /p' |
        awk 'NR == FNR { owned[$0] = 1; next }
             { path = $2 == "file" ? $3 : $2 == "content" ? $4 : "" }
             !($1 == ">" && path in owned)' "$3" -
}
