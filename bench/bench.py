#!/usr/bin/env python3
"""The benchmark: what flarepin costs, beside the floor (bench/floor.c) and what users pick instead.

Host: processor time per minute, and the overshoot of each wait from the lines' arrival times
(flarepin-bg, which prints nothing, from the simulated block's log), for ours, the floor with the
kernel's default timer slack and with ours of 1 ns, and a shell loop; and ours with RP1's backend
over a file laid out as its window, whose check at each switch reads three registers. The emulated Pi 3, on the
clock of instructions executed, for the armhf build beside the floor and the peers (shell loops
over sysfs and around libgpiod's gpioset, Python over libgpiod's binding), then for the arm64
build beside the floor
built for arm64: start-up (processor time to the first wait), resident memory and address space,
processor time, and the pin's phases as flarepin-observe sees them; page faults and system calls
of ours and the floor's. Sizes of the stripped armhf and arm64 binaries. Prints one table of
ours beside the peers, one of the arm64 build, then each target with its verdict.

Every verdict compares ours with the floor measured in the same runs, or with a fixed size. On
the host the floor runs at the same time as ours, so that its cost moves with the machine's state
as ours does; the peers' figures are stated as ratios, beside the floor's own. On the board
processor time is a count of instructions, which the host's load does not move.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.environ.get("FLAREPIN_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "flarepin")
OURS = ("flarepin-loop", "flarepin-bg")
# Ours again with RP1's backend, whose check at each switch reads the pin's pad and RIO_OE as well
# as its CTRL: two reads more than the BCM2835's one.
OURS_RP1 = ("flarepin-loop, RP1", "flarepin-bg, RP1")
HOST_PROGRAMS = OURS + OURS_RP1 + ("floor", "floor, 1 ns slack", "shell")
# RP1's window as /dev/gpiomem0 maps it, and the offset of RIO_OE there (flarepin/src/gpio/rp1.hpp).
RP1_WINDOW = 0x30000
RP1_RIO_OE = 0x10004
# What each peer is, as the table names it: the floor, then what a user picks instead, a shell
# loop, libgpiod's command-line tool and its Python binding (Debian's gpiod and python3-libgpiod).
PEERS = {
    "floor": "floor (bench/floor.c)",
    "floor, 1 ns slack": "floor, 1 ns timer slack",
    "shell": "shell loop over sysfs",
    "gpioset": "shell loop around gpioset",
    "python": "Python loop over libgpiod",
}
# flarepin-bg as systemd starts it, beside its row.
NOTIFIED = "flarepin-bg-notify"
NOTIFIED_LABEL = "flarepin-bg, notify socket and watchdog"
# The floor so: READY=1 and a keep-alive every half of the watchdog's time, from its one thread.
FLOOR_NOTIFIED = "floor-notify"
FLOOR_NOTIFIED_LABEL = "floor, notify socket and watchdog"
# The armhf packages laid over the board's root for the peers, unpacked, never installed: libgpiod's
# tool and Python binding with what they load, and strace, which counts a start-up's system calls.
PEER_PACKAGES = ("gpiod", "libgpiod2", "python3-libgpiod", "python3.11-minimal",
                 "libpython3.11-minimal", "libexpat1", "zlib1g", "libc6", "libgcc-s1",
                 "libstdc++6", "strace")


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = (len(ordered) - 1) * p / 100
    low, high = int(k), min(int(k) + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (k - low)


class Run:
    """One program run for a while; its lines' arrival times and its processor time."""

    def __init__(self, name, argv, env=None):
        self.name = name
        self.times = []
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env={**os.environ, **(env or {})}, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def on_cpu_ns(self):
        """Time on the processor so far, start-up included, of all the process's threads (a
        thread that ended is not counted: these programs' threads live as long as they do)."""
        total = 0
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
            with open(f"/proc/{self.proc.pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        return total

    def mark(self):
        """Start of the steady state: processor time from here on is what blinking costs."""
        self.marked_ns = self.on_cpu_ns()
        self.marked_at = time.monotonic()

    def _read(self):
        for _ in self.proc.stdout:
            self.times.append(time.monotonic_ns())

    def stop(self):
        """Ends the run. steady_cpu_s: the process's own time since mark(); all_cpu_s: its time
        and that of the children it reaped (the shell's sleeps), start-up included."""
        self.steady_cpu_s = (self.on_cpu_ns() - self.marked_ns) / 1e9
        self.steady_s = time.monotonic() - self.marked_at
        os.killpg(self.proc.pid, signal.SIGTERM)
        _, _, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = 0
        self.all_cpu_s = usage.ru_utime + usage.ru_stime
        self.reader.join(timeout=2)


def overshoots_ms(times_ns):
    """Per wait: the time between consecutive events beyond the promised second."""
    return [(b - a) / 1e6 - 1000.0 for a, b in zip(times_ns, times_ns[1:])]


def sim_log_transitions(path):
    times, last = [], None
    with open(path) as log:
        for line in log:
            ns, op, offset, value = line.split()
            if op == "w" and int(value, 16) & 0x4 and offset in ("1c", "28"):
                level = offset == "1c"
                if level != last:
                    times.append(int(ns))
                    last = level
    return times[1:]  # from the first high on: the stop before it is no wait


def record_overshoots(figures, overshoots):
    """One run's waits: added to the program's, and their median kept for the spread over runs."""
    figures["over"] += overshoots
    figures["run_medians"].append(median(overshoots))


def host(args, bench_bin, sim_bin, floor_bin):
    results = {k: {"cpu": [], "over": [], "run_medians": []} for k in HOST_PROGRAMS}
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(args.host_runs):
            blocks = {}
            for name in ("loop", "bg", "floor", "floor-1ns", "shell"):
                blocks[name] = os.path.join(tmp, f"{name}-block")
                with open(blocks[name], "wb") as f:
                    f.write(bytes(4096))
            # A file is no RP1: a write to RIO_OE's set alias never reaches RIO_OE, so GPIO 2's
            # bit is set there from the start, as RP1 has it once the program has claimed the pin.
            for name in ("loop-rp1", "bg-rp1"):
                blocks[name] = os.path.join(tmp, f"{name}-block")
                window = bytearray(RP1_WINDOW)
                window[RP1_RIO_OE:RP1_RIO_OE + 4] = (1 << 2).to_bytes(4, "little")
                with open(blocks[name], "wb") as f:
                    f.write(window)
            sim_log = os.path.join(tmp, f"bg-sim-{run}.log")
            commands = {
                "flarepin-loop": ([f"{bench_bin}/flarepin-loop-file"],
                                  {"FLAREPIN_BENCH_BLOCK": blocks["loop"]}),
                "flarepin-bg": ([f"{bench_bin}/flarepin-bg-file"],
                                {"FLAREPIN_BENCH_BLOCK": blocks["bg"]}),
                "flarepin-loop, RP1": ([f"{bench_bin}/flarepin-loop-file"],
                                       {"FLAREPIN_BENCH_BLOCK": blocks["loop-rp1"],
                                        "FLAREPIN_BENCH_FAMILY": "rp1"}),
                "flarepin-bg, RP1": ([f"{bench_bin}/flarepin-bg-file"],
                                     {"FLAREPIN_BENCH_BLOCK": blocks["bg-rp1"],
                                      "FLAREPIN_BENCH_FAMILY": "rp1"}),
                "floor": ([floor_bin, blocks["floor"], "0"], None),
                "floor, 1 ns slack": ([floor_bin, blocks["floor-1ns"], "0", "1"], None),
                "shell": (["sh", "-c", "while :; do echo on; echo 1 > \"$0\"; sleep 1; "
                           "echo off; echo 0 > \"$0\"; sleep 1; done", blocks["shell"]], None),
            }
            runs = {}
            # Started apart, at phases a sixth of a second from each other's, so that no two
            # programs wake at once: one that wakes beside another, or beside a reader, is late.
            phase = 1.0 / (len(commands) + 1)
            for name, (argv, env) in commands.items():
                runs[name] = Run(name, argv, env)
                time.sleep(phase)
            # flarepin-bg prints nothing: its waits come from the simulated block's log, in a run
            # of its own beside the measured one.
            timed_bg = Run("bg-sim", [f"{sim_bin}/flarepin-bg-sim"], {"FLAREPIN_SIM_LOG": sim_log})
            time.sleep(2)  # past start-up
            for r in list(runs.values()) + [timed_bg]:
                r.mark()
            time.sleep(args.seconds)
            for r in list(runs.values()) + [timed_bg]:
                r.stop()
            for name, r in runs.items():
                # The shell's cost is in the sleep processes it starts, which only the reaped
                # children's count has; start-up is a vanishing part of it.
                cpu = r.all_cpu_s * args.seconds / (args.seconds + 2) if name == "shell" \
                    else r.steady_cpu_s * args.seconds / r.steady_s
                results[name]["cpu"].append(cpu * 60.0 / args.seconds * 1000.0)
                if name not in ("flarepin-bg", "flarepin-bg, RP1"):
                    record_overshoots(results[name], overshoots_ms(r.times))
            record_overshoots(results["flarepin-bg"], overshoots_ms(sim_log_transitions(sim_log)))
            print(f"host run {run + 1}/{args.host_runs} done", file=sys.stderr)
    return results


# The builds measured on the emulated board: the board, Debian's C cross compiler for the floor,
# and whether the peers and strace run beside them. Both on the Pi 3, whose 64-bit kernel runs
# 32-bit Raspberry Pi OS too: bookworm's QEMU runs the Pi 2 on the counted clock no further than
# its kernel's early start.
BOARD_BUILDS = {
    "armhf": ("pi3", "arm-linux-gnueabihf-gcc", True),
    "arm64": ("pi3", "aarch64-linux-gnu-gcc", False),
    "armv6": ("zero", "arm-linux-gnueabi-gcc", False),
}
# Each build's size line, on the bytes that the program's mappings read from the file: the 64 KiB
# layout (docs/design.md) pads a file by up to 64 KiB between code and data, which no mapping
# reads, and a few bytes more of code can move the data up by a whole 64 KiB. The armv6 build
# links armel's libraries, built for ARMv5TE, whose ARM code has no Thumb-2 and takes a fifth more
# room: its line is arm64's.
SIZE_LIMITS_KIB = {"armhf": 640, "arm64": 768, "armv6": 768}


def loaded_bytes(path):
    """The bytes of the file that its loadable segments map: its size without the padding."""
    headers = subprocess.run(["readelf", "-lW", path], check=True, capture_output=True,
                             text=True).stdout
    return sum(int(fields[4], 16) for fields in
               (line.split() for line in headers.splitlines()) if fields and fields[0] == "LOAD")


def board(args, build):
    board_name, cross_gcc, with_peers = BOARD_BUILDS[build]
    bench_dir = os.path.join(TOP, "bench")
    work = tempfile.mkdtemp(prefix="flarepin-bench-")
    floor = os.path.join(work, "floor")
    subprocess.run([cross_gcc, "-O2", "-static", "-s", "-D_FILE_OFFSET_BITS=64",
                    "-o", floor, os.path.join(bench_dir, "floor.c")], check=True)
    board_tool = os.path.join(TOP, "tools/emulated-board/board")
    subprocess.run([board_tool, "--board", board_name, "fetch"], check=True,
                   stdout=subprocess.DEVNULL)
    env = {**os.environ, "FLAREPIN_EXTRA_BIN": floor, "FLAREPIN_CLOCK": "instructions",
           "FLAREPIN_BIN": os.path.join(TOP, "build", build, "bin")}
    if with_peers:
        tree = os.path.join(CACHE, "bench-peers-armhf")
        subprocess.run([board_tool, "--board", board_name, "unpack", tree] +
                       [p + ":armhf" for p in PEER_PACKAGES], check=True)
        # What python3.11-minimal's maintainer scripts would make: the name python3.
        python3 = os.path.join(tree, "usr/bin/python3")
        if not os.path.lexists(python3):
            os.symlink("python3.11", python3)
        env["FLAREPIN_EXTRA_TREE"] = tree
    script = os.path.join(work, "board-bench.sh")
    with open(script, "w") as out, open(os.path.join(bench_dir, "board_bench.sh")) as src:
        out.write(f"BENCH_RUNS={args.runs}\nBENCH_STARTS={args.starts}\n"
                  f"BENCH_SECONDS={args.board_seconds}\n"
                  f"BENCH_PEERS={int(with_peers)}\n" + src.read())
    log = os.path.join(work, "console.log")
    done = subprocess.run([board_tool, "--board", board_name, "run", script,
                           str(300 + args.runs * 10 * (15 + args.board_seconds)), log], env=env,
                          stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"the emulated board did not finish; console log: {log}")
    figures = {"machine": "?", "log": log, "floor_size": os.path.getsize(floor)}
    for line in done.stdout.splitlines():
        fields = line.strip().split()
        if len(fields) < 3 or fields[0] != "BENCH":
            continue
        if fields[1] == "machine":
            figures["machine"] = " ".join(fields[2:])
            continue
        entry = figures.setdefault(fields[1], {"startup": [], "rss": [], "vmsize": [], "faults": [],
                                               "cpu": [], "phases": [], "syscalls": []})
        if fields[2] == "startup_us" and len(fields) == 4:
            entry["startup"].append(int(fields[3]) / 1000)
        elif fields[2] == "syscalls" and len(fields) == 4:
            entry["syscalls"].append(int(fields[3]))
        elif fields[2] == "steady":
            values = fields[3:]
            at = values.index("phases_ms")
            named = dict(re.findall(r"(\S+) (\d+)", " ".join(values[:at])))
            if len(named) != 4:  # the program did not live to be measured
                entry["failed"] = entry.get("failed", 0) + 1
                continue
            entry["rss"].append(float(named["rss_kib"]))
            entry["vmsize"].append(float(named["vmsize_kib"]))
            entry["faults"].append(float(named["faults"]))
            entry["cpu"].append(int(named["cpu_us_per_min"]) / 1000)
            entry["phases"] += [float(v) - 1000.0 for v in values[at + 1:]]
    return figures


def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values, digits=1):
    """Median with the range over runs, as "m (lo-hi)"."""
    if not values:
        return "-"
    return f"{median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def parse_args():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__.splitlines()[0],
                                     allow_abbrev=False)
    parser.add_argument("--seconds", type=int, default=30,
                        help="length of each host run, at least 30 (30)")
    parser.add_argument("--host-runs", type=int, default=5,
                        help="runs on the host, all programs at once (5)")
    parser.add_argument("--runs", type=int, default=3,
                        help="runs of each program on the board (3)")
    parser.add_argument("--board-seconds", type=int, default=60,
                        help="length of each steady run on the board, on its clock, at least 10 "
                        "(60)")
    parser.add_argument("--starts", type=int, default=8,
                        help="further start-ups of ours and the floor's on the board (8)")
    parser.add_argument("--no-board", action="store_true", help="skip the emulated board")
    args = parser.parse_args()
    if args.seconds < 30:
        parser.error("processor time is measured over at least 30 s: --seconds 30 or more")
    if args.board_seconds < 10:
        parser.error("the board's processor time is measured over at least 10 s: "
                     "--board-seconds 10 or more")
    return args


class Targets:
    """Each target with its verdict, in the order judged."""

    def __init__(self):
        self.lines = []

    def __call__(self, text, met):
        self.lines.append(f"{'met   ' if met else 'MISSED'}  {text}")
        return met

    def print(self):
        print("\ntargets")
        for line in self.lines:
            print("  " + line)
        met = sum(t.startswith('met') for t in self.lines)
        print(f"targets met: {met} of {len(self.lines)}")


def print_peers_table(h, b):
    """Ours beside every peer. Figures are medians over runs, with their range."""
    print("\n| program | start-up, board (ms) | Rss, board (KiB) | VmSize, board (KiB) "
          "| CPU per minute, board (ms) | phase overshoot, board (ms) | CPU per minute, host (ms) "
          "| wait overshoot, host (ms) |")
    print("|---|---|---|---|---|---|---|---|")
    names = OURS + (NOTIFIED,) + tuple(PEERS)
    names = names[:names.index("floor, 1 ns slack")] + (FLOOR_NOTIFIED,) + \
        names[names.index("floor, 1 ns slack"):]
    for name in names:
        row = [PEERS.get(name, {NOTIFIED: NOTIFIED_LABEL,
                                FLOOR_NOTIFIED: FLOOR_NOTIFIED_LABEL}.get(name, name))]
        e = b.get(name) if b else None
        e = e if e and e["rss"] else None
        if e:
            row += [spread(e["startup"], 2), spread(e["rss"], 0), spread(e["vmsize"], 0),
                    spread(e["cpu"], 2), f"{median(e['phases']):.1f}"]
        else:
            row += ["-"] * 5
        if name in h:
            row += [spread(h[name]["cpu"], 2), f"{median(h[name]['over']):.3f}"]
        else:
            row += ["-", "-"]
        print("| " + " | ".join(row) + " |")
    for name, e in (b or {}).items():
        if isinstance(e, dict) and e.get("failed"):
            print(f"{name}: {e['failed']} run(s) ended before they could be measured; "
                  f"console log: {b['log']}")
    if not b:
        return
    print("\nboard: times less processor time than each peer's, and start-up, in the same runs")
    for name in OURS:
        ours = b.get(name, {})
        cells = []
        for peer in ("shell", "gpioset", "python"):
            other = b.get(peer, {})
            if ours.get("cpu") and other.get("cpu"):
                cells.append(f"{peer} {median(other['cpu']) / median(ours['cpu']):.0f}x, "
                             f"start-up {median(other['startup']) / median(ours['startup']):.0f}x")
        print(f"  {name:14} " + "; ".join(cells))


def print_board_counts(b):
    print("\nboard: start-up is processor time from the fork to the first wait, after the first "
          "drive; page faults from exec to 4.5 s in, system calls from exec to the first wait")
    for name in OURS + ("floor",):
        e = b.get(name, {})
        print(f"  {name:14} faults {spread(e.get('faults', []), 0):18} "
              f"system calls {spread(e.get('syscalls', []), 0)}")


def print_build_table(build, figures):
    print(f"\n{build} build on the emulated {figures['machine']}, beside the floor built alike")
    print("\n| program | start-up (ms) | Rss (KiB) | VmSize (KiB) "
          "| CPU per minute (ms) | phase overshoot (ms) |")
    print("|---|---|---|---|---|---|")
    for name in OURS + (NOTIFIED, "floor", FLOOR_NOTIFIED):
        e = figures.get(name)
        if e and e["rss"]:
            label = {"floor": f"floor, built for {build}", NOTIFIED: NOTIFIED_LABEL,
                     FLOOR_NOTIFIED: FLOOR_NOTIFIED_LABEL}.get(name, name)
            print(f"| {label} | {spread(e['startup'], 2)} | "
                  f"{spread(e['rss'], 0)} | {spread(e['vmsize'], 0)} | "
                  f"{spread(e['cpu'], 2)} | {median(e['phases']):.1f} |")


def host_targets(h, target):
    print("\novershoot of each 1 s wait, host (ms beyond 1000: median / p99 / max, n)")
    for name in HOST_PROGRAMS:
        o = h[name]["over"]
        if not o:  # flarepin-bg with RP1's backend: no lines, and no simulated run beside it
            continue
        print(f"  {name:18} {median(o):8.3f} / {percentile(o, 99):8.3f} / {max(o):8.3f}   "
              f"n={len(o)}   runs' medians {' '.join(f'{m:.3f}' for m in h[name]['run_medians'])}")

    floor_cpu = median(h["floor"]["cpu"])
    shell_cpu = median(h["shell"]["cpu"])
    # The shell's cost is mostly process creation, which the machine's state barely moves; a
    # wake from a sleep, ours and the floor's alike, costs twice as much on an idle machine as on
    # a busy one. So the ratio to the shell is stated beside the floor's own, not judged.
    ratios = []
    for name in OURS + ("floor",):
        ratios.append(f"{name} {shell_cpu / median(h[name]['cpu']):.0f}x")
    print("\nless processor time than the shell peer's, host, in the same runs: " + ", ".join(ratios))
    floor_over = median(h["floor"]["over"])
    floor_slack_over = median(h["floor, 1 ns slack"]["over"])
    for name, bcm in zip(OURS_RP1, OURS):
        ours = median(h[name]["cpu"])
        target(f"{name} processor time {ours:.3f} ms/min ({median(h[bcm]['cpu']):.3f} with the "
               f"BCM2835's check), {ours / floor_cpu:.2f}x the floor's (at most 1.25x)",
               ours <= 1.25 * floor_cpu)
    for name in OURS:
        ours = median(h[name]["cpu"])
        target(f"{name} processor time {ours / floor_cpu:.2f}x the floor's (at most 1.25x)",
               ours <= 1.25 * floor_cpu)
        o = h[name]["over"]
        target(f"{name} median overshoot {median(o):.3f} ms, the floor's {floor_over:.3f} ms, or "
               f"{floor_slack_over:.3f} ms with our 1 ns timer slack (no more than the floor's)",
               median(o) <= floor_over)
        half = len(o) // 2
        drift = statistics.mean(o[half:]) - statistics.mean(o[:half])
        target(f"{name} no drift: later waits overshoot {drift:+.3f} ms against earlier ones "
               "(within ±0.5 ms)", abs(drift) <= 0.5)


def board_targets(boards, target):
    for build, figures in boards.items():
        if not figures:
            continue
        fl = figures.get("floor", {})
        for name in OURS:
            e = figures.get(name)
            label = name if build == "armhf" else f"{name} ({build})"
            if not e or not e["rss"] or not fl.get("rss"):
                target(f"{label} figures from the board", False)
                continue
            rss, floor_rss = median(e["rss"]), median(fl["rss"])
            if build == "armhf":
                target(f"{label} resident memory {rss:.0f} KiB (at most 512 KiB)", rss <= 512)
            target(f"{label} resident memory {rss / floor_rss:.2f}x the floor's (at most 1.25x)",
                   rss <= 1.25 * floor_rss)
            cpu, floor_board_cpu = median(e["cpu"]), median(fl["cpu"])
            target(f"{label} processor time on the board {cpu:.2f} ms/min, "
                   f"{cpu / floor_board_cpu:.2f}x the floor's (at most 1.15x)",
                   cpu <= 1.15 * floor_board_cpu)
            start, floor_start = median(e["startup"]), median(fl["startup"])
            target(f"{label} start-up {start:.2f} ms, {start / floor_start:.2f}x the "
                   "floor's (at most 1.15x; medians)", start <= 1.15 * floor_start)
        # The service as the unit starts it, beside the floor that does the same.
        e, fn = figures.get(NOTIFIED, {}), figures.get(FLOOR_NOTIFIED, {})
        label = NOTIFIED_LABEL + ("" if build == "armhf" else f" ({build})")
        if not e.get("cpu") or not fn.get("cpu"):
            target(f"{label} figures from the board", False)
            continue
        cpu, floor_cpu = median(e["cpu"]), median(fn["cpu"])
        target(f"{label}: processor time {cpu:.2f} ms/min, {cpu / floor_cpu:.2f}x the floor's so "
               "(at most 1.15x)", cpu <= 1.15 * floor_cpu)
        start, floor_start = median(e["startup"]), median(fn["startup"])
        target(f"{label}: start-up {start:.2f} ms, {start / floor_start:.2f}x the floor's so "
               "(at most 1.3x; medians)", start <= 1.3 * floor_start)


# What the sections of a linker map come from, by the archive or object that gave them.
ORIGINS = (("libstdc++.a", "C++ library"), ("libc.a", "C library"), ("libm.a", "C library"),
           ("libgcc", "GCC runtime"), ("flarepin", "flarepin"), ("main.cpp.o", "flarepin"))


def sizes_by_origin(map_path):
    """Bytes of the allocated sections that each origin put into the binary, from its map."""
    totals = {}
    section = None
    with open(map_path) as lines:
        mapped = False
        for line in lines:
            if line.startswith("Linker script and memory map"):
                mapped = True
                continue
            if not mapped:
                continue
            if not line.startswith(" "):
                section = None  # an output section's own line
                continue
            whole = re.match(r"^ (\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)$", line)
            alone = re.match(r"^ (\.\S+)$", line)
            rest = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)$", line)
            if whole:
                name, size, origin = whole.groups()
            elif alone:
                section = alone.group(1)
                continue
            elif rest and section:
                name, (size, origin) = section, rest.groups()
            else:
                continue
            section = None
            if re.match(r"\.(debug|comment|ARM\.attributes|note\.gnu\.property|t?bss)", name):
                continue
            where = next((label for key, label in ORIGINS if key in origin), "start files, stubs")
            totals[where] = totals.get(where, 0) + int(size, 16)
    return totals


def size_targets(boards, target):
    for build, limit in SIZE_LIMITS_KIB.items():
        figures = boards.get(build) or {}
        floor_size = figures.get("floor_size")
        floor_text = f", the floor's {floor_size / 1024:.0f} KiB" if floor_size else ""
        print(f"\nstripped {build} binaries{floor_text}; what the loaded sections come from")
        for name in OURS:
            size = os.path.getsize(os.path.join(TOP, "build", build, "bin", name))
            map_path = os.path.join(TOP, "build", build, name + ".map")
            origins = sizes_by_origin(map_path) if os.path.exists(map_path) else {}
            parts = ", ".join(f"{label} {n / 1024:.0f}"
                              for label, n in sorted(origins.items(), key=lambda i: -i[1]))
            loaded = loaded_bytes(os.path.join(TOP, "build", build, "bin", name))
            print(f"  {name:14} {size / 1024:8.0f} KiB, {loaded / 1024:.0f} KiB mapped   "
                  f"({parts} KiB)")
            target(f"{name} ({build}) {loaded / 1024:.0f} KiB mapped of {size / 1024:.0f} KiB "
                   f"stripped (at most {limit} KiB)", loaded <= limit * 1024)


def main():
    args = parse_args()
    if os.environ.get("BENCH_OPTIONS_ONLY"):
        return  # scripts/bench checks the options before it builds
    h = host(args, os.path.join(TOP, "build/bench/bin"), os.path.join(TOP, "build/host/bin"),
             os.path.join(TOP, "build/bench/floor"))
    boards = {} if args.no_board else {build: board(args, build) for build in BOARD_BUILDS}
    b = boards.get("armhf")

    uname = os.uname()
    print(f"\nhost: {uname.sysname} {uname.release} {uname.machine}, {os.cpu_count()} CPUs; "
          f"{args.host_runs} runs of {args.seconds} s, all programs at once")
    if b:
        print(f"emulated board: {b['machine']}, on the clock of instructions executed (1 ns "
              f"each); {args.runs} steady runs of each program, "
              f"{args.runs + args.starts} start-ups of ours and the floor's, for each build")
    print_peers_table(h, b)
    if b:
        print_board_counts(b)
    for build, figures in boards.items():
        if build != "armhf":
            print_build_table(build, figures)

    target = Targets()
    host_targets(h, target)
    board_targets(boards, target)
    size_targets(boards, target)
    target.print()


if __name__ == "__main__":
    main()
