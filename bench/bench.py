#!/usr/bin/env python3
"""The benchmark: what flarepin costs, beside the floor (bench/floor.c) and a shell peer.

Host: processor time per minute, and the overshoot of each wait from the lines' arrival times
(flarepin-bg, which prints nothing, from the simulated block's log). Emulated board: start-up to
the first drive, resident memory, and the pin's phases as flarepin-observe sees them. Sizes of
the stripped armhf binaries. Prints one table, each figure against its target.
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


def host(args, bench_bin, sim_bin, floor_bin):
    results = {k: {"cpu": [], "over": []} for k in ("flarepin-loop", "flarepin-bg", "floor", "shell")}
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(args.runs):
            blocks = {}
            for name in ("loop", "bg", "floor", "shell"):
                blocks[name] = os.path.join(tmp, f"{name}-block")
                with open(blocks[name], "wb") as f:
                    f.write(bytes(4096))
            sim_log = os.path.join(tmp, f"bg-sim-{run}.log")
            commands = {
                "flarepin-loop": ([f"{bench_bin}/flarepin-loop-file"],
                                  {"FLAREPIN_BENCH_BLOCK": blocks["loop"]}),
                "flarepin-bg": ([f"{bench_bin}/flarepin-bg-file"],
                                {"FLAREPIN_BENCH_BLOCK": blocks["bg"]}),
                "floor": ([floor_bin, blocks["floor"], "0"], None),
                "shell": (["sh", "-c", "while :; do echo on; echo 1 > \"$0\"; sleep 1; "
                           "echo off; echo 0 > \"$0\"; sleep 1; done", blocks["shell"]], None),
            }
            runs = {}
            for name, (argv, env) in commands.items():
                runs[name] = Run(name, argv, env)
                # Started apart, the programs' lines never arrive together, so that one reader
                # waiting on another does not show as a late wait.
                time.sleep(0.2)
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
                if name != "flarepin-bg":
                    results[name]["over"] += overshoots_ms(r.times)
            results["flarepin-bg"]["over"] += overshoots_ms(sim_log_transitions(sim_log))
            print(f"host run {run + 1}/{args.runs} done", file=sys.stderr)
    return results


def board(args):
    bench_dir = os.path.join(TOP, "bench")
    floor = os.path.join(tempfile.gettempdir(), "flarepin-floor-armhf")
    subprocess.run(["arm-linux-gnueabihf-gcc", "-O2", "-static", "-s", "-D_FILE_OFFSET_BITS=64",
                    "-o", floor, os.path.join(bench_dir, "floor.c")], check=True)
    env = {**os.environ, "FLAREPIN_EXTRA_BIN": floor.replace(os.path.basename(floor), "floor")}
    os.replace(floor, env["FLAREPIN_EXTRA_BIN"])
    script = os.path.join(tempfile.gettempdir(), "flarepin-board-bench.sh")
    with open(script, "w") as out, open(os.path.join(bench_dir, "board_bench.sh")) as src:
        out.write(f"BENCH_RUNS={args.runs}\n" + src.read())
    log = os.path.join(tempfile.gettempdir(), "flarepin-board-bench.log")
    done = subprocess.run([os.path.join(TOP, "tools/emulated-board/board"), "run", script,
                           str(300 + args.runs * 120), log], env=env, stdout=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        sys.exit(f"the emulated board did not finish; console log: {log}")
    figures = {}
    for line in done.stdout.splitlines():
        fields = line.strip().split()
        if len(fields) < 3 or fields[0] != "BENCH":
            continue
        if fields[1] == "machine":
            figures["machine"] = " ".join(fields[2:])
            continue
        entry = figures.setdefault(fields[1], {"startup": [], "rss": [], "phases": []})
        if fields[2] == "startup_ms":
            entry["startup"].append(float(fields[3]))
        elif fields[2] == "rss_kib":
            entry["rss"].append(float(fields[3]))
        elif fields[2] == "phases_ms":
            entry["phases"] += [float(v) - 1000.0 for v in fields[3:]]
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=30, help="length of each host run (30)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement (3)")
    parser.add_argument("--no-board", action="store_true", help="skip the emulated board")
    args = parser.parse_args()
    if args.seconds < 30:
        sys.exit("processor time is measured over at least 30 s: --seconds 30 or more")

    h = host(args, os.path.join(TOP, "build/bench/bin"), os.path.join(TOP, "build/host/bin"),
             os.path.join(TOP, "build/bench/floor"))
    b = None if args.no_board else board(args)

    targets = []

    def target(text, met):
        targets.append(met)
        return f"{'met ' if met else 'MISSED'}  {text}"

    def spread(values):
        return f"{statistics.mean(values):8.2f} ±{(max(values) - min(values)) / 2:6.2f}"

    uname = os.uname()
    print(f"\nmachine: {uname.sysname} {uname.release} {uname.machine}, {os.cpu_count()} CPUs; "
          f"host runs: {args.runs} x {args.seconds} s, all four programs at once")
    if b:
        print(f"emulated board: {b.get('machine', '?')}; runs: {args.runs}")
    print("\nprocessor time per minute of blinking, host, start-up left out (ms; mean ± half the "
          "range over runs)")
    for name in ("flarepin-loop", "flarepin-bg", "floor", "shell"):
        print(f"  {name:14} {spread(h[name]['cpu'])}")
    floor_cpu = statistics.mean(h["floor"]["cpu"])
    shell_cpu = statistics.mean(h["shell"]["cpu"])
    lines = []
    for name in ("flarepin-loop", "flarepin-bg"):
        ours = statistics.mean(h[name]["cpu"])
        lines.append(target(f"{name} processor time {ours / floor_cpu:.2f}x the floor's (at most 1.25x)",
                            ours <= 1.25 * floor_cpu))
        lines.append(target(f"{name} {shell_cpu / ours:.0f}x less than the shell peer's (at least 30x)",
                            shell_cpu >= 30 * ours))

    print("\novershoot of each 1 s wait, host (ms beyond 1000: median / p99 / max, n)")
    for name in ("flarepin-loop", "flarepin-bg", "floor", "shell"):
        o = h[name]["over"]
        print(f"  {name:14} {statistics.median(o):8.3f} / {percentile(o, 99):8.3f} / {max(o):8.3f}   n={len(o)}")
    floor_median = statistics.median(h["floor"]["over"])
    for name in ("flarepin-loop", "flarepin-bg"):
        o = h[name]["over"]
        lines.append(target(f"{name} median overshoot {statistics.median(o):.3f} ms, the floor's "
                            f"{floor_median:.3f} ms (no more than the floor's)",
                            statistics.median(o) <= floor_median))
        half = len(o) // 2
        drift = statistics.mean(o[half:]) - statistics.mean(o[:half])
        lines.append(target(f"{name} no drift: later waits overshoot {drift:+.3f} ms against earlier "
                            "ones (within ±0.5 ms)", abs(drift) <= 0.5))

    if b:
        print("\nemulated board (QEMU raspi2b): start-up to the first drive (ms), resident memory "
              "(KiB, Rss from smaps_rollup 3 s in), phase overshoot seen by the observer (ms: "
              "median / max)")
        for name in ("flarepin-loop", "flarepin-bg", "floor", "shell"):
            e = b.get(name)
            if not e or not e["startup"]:
                print(f"  {name:14} no figures")
                continue
            print(f"  {name:14} start {spread(e['startup'])}   memory {spread(e['rss'])}   "
                  f"phases {statistics.median(e['phases']):7.2f} / {max(e['phases']):7.2f}")
        fl = b.get("floor")
        for name in ("flarepin-loop", "flarepin-bg"):
            e = b.get(name)
            if not e or not fl or not e["rss"] or not fl["rss"]:
                continue
            peak, floor_peak = max(e["rss"]), max(fl["rss"])
            lines.append(target(f"{name} resident memory {peak:.0f} KiB (at most 512 KiB)", peak <= 512))
            lines.append(target(f"{name} resident memory {peak / floor_peak:.2f}x the floor's "
                                "(at most 1.25x)", peak <= 1.25 * floor_peak))
            start, floor_start = statistics.median(e["startup"]), statistics.median(fl["startup"])
            lines.append(target(f"{name} start-up {start:.0f} ms, {start / max(floor_start, 1):.2f}x "
                                "the floor's (at most 1.5x)", start <= 1.5 * max(floor_start, 1)))

    print("\nstripped armhf binaries")
    for name in ("flarepin-loop", "flarepin-bg"):
        size = os.path.getsize(os.path.join(TOP, "build/armhf/bin", name))
        print(f"  {name:14} {size / 1024:8.0f} KiB")
        lines.append(target(f"{name} {size / 1024:.0f} KiB stripped (at most 512 KiB)", size <= 512 * 1024))

    print("\ntargets")
    for line in lines:
        print("  " + line)
    print(f"targets met: {sum(targets)} of {len(targets)}")


if __name__ == "__main__":
    main()
