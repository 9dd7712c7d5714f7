#!/usr/bin/env python3
"""Whole-program figures for the panel: the real tolvenar under Xvfb against radio-sim.

Reports medians and 95th percentiles of
  - the first line against the floor: exec to the panel's first line on the wire beside exec
    to the bare program's (bench/bare_window.cpp: only what the panel cannot do without before
    it), in the same shuffled rounds, quiet and among 300 processes holding 100 descriptors
    each; the difference and the ratio;
  - start-up overhead: exec to the first status request "RATO4=" on the wire, minus the
    pauses the program must make before it;
  - press-to-wire latency: an xdotool press to the first register line on the wire;
  - pacing: gaps between consecutive lines sent, against the 80 ms floor;
  - poll period against 4000 ms;
  - idle CPU (% of one core) with the module answering polls and with the port hung up;
  - peak resident memory of the panel beside a bare SDL 1.2 window with one font;
  - close request (WM_DELETE_WINDOW, as a window manager sends it) to the panel's end,
    idle and right after a 150-notch mouse-wheel spin that fills SDL's event queue.

  python3 bench/program_bench.py --build build-bench            # full run, several minutes
  python3 bench/program_bench.py --build build-bench --quick    # a short look
"""

import argparse
import atexit
import json
import os
import random
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# What the protocol and the main loop make the program wait before the first "RATO4=":
# the 1500 ms before the wake-up, 80 ms after each of the ten start-up lines (two for each
# repaint's retune, the wake-up, the five register lines), the first turn's 200 ms pause,
# and the drain's last read, which ends only after 2 x 1 + 50 ms without a byte.
WAKE_MS = 1500
LINE_MS = 80
STARTUP_LINES = 10
TURN_MS = 200
EMPTY_READ_MS = 2 * 1 + 50
REQUIRED_STARTUP_MS = WAKE_MS + STARTUP_LINES * LINE_MS + TURN_MS + EMPTY_READ_MS
POLL_MS = 4000
BACK_TO_BACK_MS = TURN_MS  # a gap shorter than a turn pause: the lines left in one go


def percentile(values, p):
    """Linear interpolation between closest ranks."""
    if not values:
        return float("nan")
    s = sorted(values)
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def summary(values):
    return {"n": len(values), "median": percentile(values, 50), "p95": percentile(values, 95),
            "min": min(values) if values else float("nan"),
            "max": max(values) if values else float("nan")}


def fmt(s, unit="ms", digits=1):
    f = "%%.%df" % digits
    return ("n=%d  median " + f + "  p95 " + f + "  min " + f + "  max " + f + " %s") % (
        s["n"], s["median"], s["p95"], s["min"], s["max"], unit)


# --- /proc readings ---------------------------------------------------------------------

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of the whole process (all threads), in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)


def cpu_ns(pid):
    """CPU time of every thread from schedstat, in nanoseconds (finer than ticks)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wakeups(pid):
    """Voluntary context switches per thread: how often each one goes to sleep."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                vals = dict(line.split(":", 1) for line in f if ":" in line)
            out[tid] = (vals["Name"].strip(), int(vals["voluntary_ctxt_switches"]))
        except (FileNotFoundError, ProcessLookupError, KeyError):
            pass
    return out


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


class CpuWindow:
    """CPU used by a process between start() and stop(), as % of one core."""

    def start(self, pid):
        self.pid = pid
        self.t0 = time.monotonic()
        self.ticks0 = cpu_ticks(pid)
        self.ns0 = cpu_ns(pid)
        self.wake0 = wakeups(pid)

    def stop(self):
        wall = time.monotonic() - self.t0
        ticks = cpu_ticks(self.pid) - self.ticks0
        ns = cpu_ns(self.pid) - self.ns0
        wake1 = wakeups(self.pid)
        threads = {}
        for tid, (name, n) in wake1.items():
            before = self.wake0.get(tid, (name, 0))[1]
            threads["%s/%s" % (name, tid)] = round((n - before) / wall, 1)
        return {"seconds": round(wall, 1),
                "stat_percent": 100.0 * ticks / CLK_TCK / wall,
                "schedstat_percent": 100.0 * ns / 1e9 / wall,
                "wakeups_per_s": threads}


# --- the programs -----------------------------------------------------------------------

def import_harness(build):
    os.environ["TOLVENAR_BIN"] = os.path.join(build, "tolvenar")
    os.environ["RADIO_SIM_BIN"] = os.path.join(build, "radio-sim")
    os.environ["TOLVENAR_BUILD_DIR"] = build
    os.environ["SDL_AUDIODRIVER"] = "dummy"
    sys.dont_write_bytecode = True  # leave no cache in the tests folder
    sys.path.insert(0, os.path.join(ROOT, "tests", "program"))
    import harness  # noqa: E402  (needs the environment above)
    return harness


def stop_panel(h, panel):
    panel.terminate()
    if panel.wait_exit(10) is None:
        panel.kill()
    else:
        panel.kill()  # closes its pipe


def first_rx(sim, pred, after_ms=None):
    for t, text in sim.rx():
        if (after_ms is None or t >= after_ms) and pred(text):
            return t
    return None


def startup_run(h, xvfb, keep_logs):
    for _ in range(20):
        r = startup_try(h, xvfb, keep_logs)
        if r is not None:
            return r
    raise RuntimeError("the port was held in 20 tries")


def startup_try(h, xvfb, keep_logs):
    sim = h.Sim()
    ok = None
    try:
        panel = h.Panel(sim.port, display=xvfb.display)
        exec_ms = panel.started  # taken right before the fork and exec
        try:
            ok = h.wait_until(lambda: first_rx(sim, lambda s: s == "RATO4=") or port_held(panel, sim.port), 20)
            rx = sim.rx()
            if ok is True:
                return None
            if not ok:
                raise RuntimeError("no RATO4= on the wire: " + panel.output)
            t_poll = first_rx(sim, lambda s: s == "RATO4=")
            t_first = rx[0][0]
            keep_logs.append(rx)
            # The wire log stamps whole milliseconds, cut down: at most 1 ms early.
            return {"exec_to_first_line": t_first - exec_ms,
                    "exec_to_first_poll": t_poll - exec_ms,
                    "overhead": t_poll - exec_ms - REQUIRED_STARTUP_MS}
        finally:
            stop_panel(h, panel)
    finally:
        stop_or_park(sim, ok is True)


class LiveSession:
    """Xvfb + radio-sim + panel, left running for clicks and idle measurements."""

    def __init__(self, h, *sim_options):
        self.h = h
        self.x = h.Xvfb()
        for _ in range(20):
            self.sim = h.Sim(*sim_options)
            self.panel = h.Panel(self.sim.port, display=self.x.display)
            self.wid = h.wait_until(lambda: h.find_window(self.x.display, timeout=0)
                                    or port_held(self.panel, self.sim.port), 15)
            if self.wid is not True:
                break
            stop_panel(h, self.panel)
            stop_or_park(self.sim, True)
        if self.wid in (None, True):
            self.close()
            raise RuntimeError("no window: " + self.panel.output)

    def pid(self):
        return self.panel.proc.pid

    def close(self):
        stop_panel(self.h, self.panel)
        self.sim.stop()
        self.x.stop()


def xdo(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)


def clicks(h, s, count, rng):
    """Presses alternately on ">" and "<" at random moments; latency of each press."""
    s.sim.wait_rx(h.STARTUP_LINES, timeout=20)
    out = []
    for i in range(count):
        name = ">" if i % 2 == 0 else "<"
        x, y = h.centre(name)
        xdo(s.x.display, "mousemove", "--window", s.wid, str(x), str(y))
        # Random phase against the 200 ms turn and the 4 s poll timer.
        time.sleep(0.3 + rng.random() * 0.5)
        mark = len(s.sim.rx())
        t0 = h.now_ms()
        xdo(s.x.display, "mousedown", "1")
        t1 = h.now_ms()
        time.sleep(0.03)
        xdo(s.x.display, "mouseup", "1")

        def register_line():
            for t, text in s.sim.rx()[mark:]:
                if text.startswith("DATO"):
                    return t
            return None
        t_line = h.wait_until(register_line, 5)
        if t_line is None:
            raise RuntimeError("press %d sent nothing" % i)
        before = [text for t, text in s.sim.rx()[mark:] if t < t_line]
        behind_poll = "RATO3=" in before
        out.append({"from_start": t_line - t0, "from_end": t_line - t1,
                    "xdotool_ms": t1 - t0, "behind_poll": behind_poll})
        # Let its RATO4= and the release's redraw pass.
        h.wait_until(lambda: any(text == "RATO4=" for _, text in s.sim.rx()[mark:]), 5)
    return out


def trace_writes(pid, path):
    """strace attached to the panel: the time of every line it writes, as the kernel sees it."""
    return subprocess.Popen(["strace", "-p", str(pid), "-ttt", "-e", "trace=write", "-o", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def traced_gaps(path):
    import re
    times = []
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r'^(\d+\.\d+) write\(\d+, "(?:DATO|RATO|RADIO)', line)
            if m:
                times.append(float(m.group(1)) * 1000.0)
    return [b - a for a, b in zip(times, times[1:])]


def line_gaps(rx):
    return [b[0] - a[0] for a, b in zip(rx, rx[1:])]


def poll_starts(rx):
    """Times of the main loop's polls: "RATO4=" followed at once by "RATO3="."""
    return [rx[i][0] for i in range(len(rx) - 1) if rx[i][1] == "RATO4=" and rx[i + 1][1] == "RATO3="]


def bare_exe(build):
    return os.path.join(build, "bench", "bare-window")


def bare_window_rss(h, build, display):
    sim = h.Sim()
    try:
        p = h.Panel(display=display, argv=[bare_exe(build), sim.port])
        try:
            if not p.wait_output("ready\n", 20):
                raise RuntimeError("bare-window did not start: " + p.output)
            time.sleep(1.0)
            return status_kb(p.proc.pid, "VmHWM"), status_kb(p.proc.pid, "VmRSS")
        finally:
            stop_panel(h, p)
    finally:
        sim.stop()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except FileNotFoundError:
        return []


class PrivateProc:
    """A PID namespace with a /proc of its own, so a program run in it sees no process of
    this shared machine: only the namespace's first process, and with `processes` > 1 that
    many processes holding `descriptors` open descriptors each, as on a desktop (every
    process's descriptors are what a scan for a held port looks through)."""

    # What a desktop program holds, roughly: the tests' crowd helper.
    CROWD = os.path.join(ROOT, "tests", "support", "crowd.py")

    def __init__(self, processes=1, descriptors=0):
        # One process opens them and the others inherit them by fork: cheap to start, and
        # each has its own descriptor table in /proc. The standard three come on top.
        self.proc = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, self.CROWD,
             str(max(processes, 1)), str(descriptors)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.init = None
        if self.proc.stdout.readline().strip() != "ready" or not children(self.proc.pid):
            self.stop()
            raise RuntimeError("no PID namespace (needs root and unshare)")
        self.init = children(self.proc.pid)[0]

    def argv(self, argv, cwd):
        # Entering a mount namespace also moves to its root: in a chroot, the first
        # process's root is the one that holds these paths.
        return ["nsenter", "-t", str(self.init), "-p", "-m", "--root", "--wd=" + cwd, "--", *argv]

    def stop(self):
        # The namespace's first process ends every process in it.
        if self.init is not None:
            try:
                os.kill(self.init, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.stdin.close()  # the crowd ends when its standard input does
        self.proc.wait()
        self.proc.stdout.close()


class Entered:
    """A program started by nsenter: killing it ends the program, not only nsenter."""

    def __init__(self, program):
        self.program = program
        self.started = program.started

    @property
    def output(self):
        return self.program.output

    def kill(self):
        for pid in children(self.program.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.program.kill()


def proc_counts():
    """Processes and open descriptors in /proc, as a scan of it finds them."""
    pids = [p for p in os.listdir("/proc") if p.isdigit()]
    fds = 0
    for p in pids:
        try:
            fds += len(os.listdir("/proc/%s/fd" % p))
        except OSError:
            pass
    return len(pids), fds


def port_held(program, port):
    """Whether the panel refused its port as held. On a machine shared with other test runs
    a fresh pseudo-terminal may take the number of one that a process of theirs (a
    wineserver closing an ended program's handles, say) still has open; the run is made
    again on another."""
    if "No RADIO" not in program.output:
        return False
    print("    (the port was held by another process: run again; holders: %s)" % holders(port))
    return True


PARKED = []


def stop_or_park(sim, held):
    """An emulator whose port number another process holds is kept to the end of the run,
    so that the next one gets a number of its own."""
    if held:
        PARKED.append(sim)
    else:
        sim.stop()


def stop_parked():
    while PARKED:
        PARKED.pop().stop()


atexit.register(stop_parked)


def holders(path):
    """Processes with a descriptor on the device at path, as the panel's check finds them."""
    try:
        dev = os.stat(path).st_rdev
    except OSError:
        return []
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                st = os.stat("/proc/%s/fd/%s" % (pid, fd))
                if st.st_rdev == dev and (st.st_mode & 0o170000) == 0o020000:
                    with open("/proc/%s/comm" % pid) as f:
                        out.append("%s %s" % (pid, f.read().strip()))
                    break
        except OSError:
            pass
    return out


def first_line_run(h, start, xvfb, tries=20):
    """ms from just before the fork and exec to the first line on radio-sim's wire log."""
    for _ in range(tries):
        sim = h.Sim()
        held = False
        try:
            program = start(sim.port, xvfb.display)
            try:
                t = h.wait_until(lambda: first_rx(sim, lambda text: True) or port_held(program, sim.port), 30)
                held = t is True
                if held:
                    continue
                if t is None:
                    raise RuntimeError("no line on the wire: " + program.output)
                return t - program.started
            finally:
                program.kill()
        finally:
            stop_or_park(sim, held)
    raise RuntimeError("the port was held in %d tries" % tries)


def first_line_rounds(h, programs, xvfb, rounds, rng):
    """Each round starts every program once, in a shuffled order, so that whatever else the
    machine is doing meets them all alike. {name: [ms per round]}."""
    times = {name: [] for name in programs}
    for _ in range(rounds):
        order = list(programs)
        rng.shuffle(order)
        for name in order:
            times[name].append(first_line_run(h, programs[name], xvfb))
    return times


def against_floor(times, name="panel", floor="bare"):
    """The figures of one series: both sides, their difference and ratio (of the medians,
    and the median of the per-round differences)."""
    a, b = times[name], times[floor]
    return {name: summary(a), floor: summary(b),
            "difference_of_medians": percentile(a, 50) - percentile(b, 50),
            "median_of_round_differences": percentile([x - y for x, y in zip(a, b)], 50),
            "ratio_of_medians": percentile(a, 50) / percentile(b, 50)}


def print_against_floor(r, name="panel", floor="bare"):
    width = max(len(name), len(floor))
    print("    %-*s %s" % (width, name, fmt(r[name])))
    print("    %-*s %s" % (width, floor, fmt(r[floor])))
    print("    %s - %s: %.1f ms (medians), %.1f ms (median of the rounds' differences); ratio %.2f"
          % (name, floor, r["difference_of_medians"], r["median_of_round_differences"],
             r["ratio_of_medians"]))


# --- main -------------------------------------------------------------------------------

def close_run(h, notches):
    """ms from the close request to the panel's end, after a wheel spin of that many notches
    over ">" (from preset 3, so the handled notches stay clear of the band edge)."""
    s = LiveSession(h)
    try:
        s.sim.wait_rx(h.STARTUP_LINES, timeout=20)
        if notches:
            mark = len(s.sim.rx_lines())
            h.click(s.x.display, s.wid, *h.centre("M3"))
            h.wait_until(lambda: len(h.strip_polls(s.sim.rx_lines()[mark:])) >= 2, 5)
            xdo(s.x.display, "mousemove", "--window", s.wid, *map(str, h.centre(">")))
            time.sleep(0.1)
            xdo(s.x.display, "click", "--repeat", str(notches), "--delay", "1", "4")
        mark = len(s.sim.rx_lines())
        asked = h.now_ms()
        h.close_window(s.x.display, s.wid)
        status = s.panel.wait_exit(timeout=180)
        ended = h.now_ms()
        if status != 0:
            raise RuntimeError("the panel did not end after the close request: %r" % status)
        handled = len(h.strip_polls(s.sim.rx_lines()[mark:])) // 3  # a notch sends 3 lines
        return {"ms": ended - asked, "presses_handled_after": handled}
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build folder with tolvenar, radio-sim, bench/bare-window and the assets")
    ap.add_argument("--runs", type=int, default=10, help="start-up runs (default 10)")
    ap.add_argument("--sessions", type=int, default=2,
                    help="sessions for clicks, pacing, polls, CPU and memory (default 2)")
    ap.add_argument("--clicks", type=int, default=100, help="presses per session (default 100)")
    ap.add_argument("--idle", type=float, default=60.0, help="seconds of each idle CPU window (default 60)")
    ap.add_argument("--hangup-after", type=int, default=3500,
                    help="ms after the panel opens the port that radio-sim hangs up (default 3500)")
    ap.add_argument("--close-runs", type=int,
                    help="close requests timed, idle and after a wheel spin each (default 5, quick 2)")
    ap.add_argument("--rounds", type=int,
                    help="rounds of the first line against the bare program, quiet and under "
                         "the descriptor load each (default 15, quick 5)")
    ap.add_argument("--load", default="300x100",
                    help="the background load: PROCESSESxDESCRIPTORS (default 300x100)")
    ap.add_argument("--only-first-line", action="store_true",
                    help="the first line against the bare program only")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--quick", action="store_true",
                    help="3 start-up runs, 1 session, 20 presses, 10 s idle windows")
    ap.add_argument("--trace-writes", action="store_true",
                    help="also time the panel's writes with strace during the presses (a check on "
                         "the emulator's log stamps)")
    ap.add_argument("--json", help="also write every figure to this file")
    a = ap.parse_args()
    if a.quick:
        a.runs, a.sessions, a.clicks, a.idle = 3, 1, 20, 10.0
    if a.close_runs is None:
        a.close_runs = 2 if a.quick else 5
    if a.rounds is None:
        a.rounds = 5 if a.quick else 15
    build = os.path.abspath(a.build)
    h = import_harness(build)
    rng = random.Random(a.seed)
    result = {"required_startup_ms": REQUIRED_STARTUP_MS}

    # The first line against the floor, both programs on one X server: on this machine as it
    # is, then each run in a private /proc, without other processes and among the load.
    processes, descriptors = (int(n) for n in a.load.split("x"))
    series = [("machine", None, "on this machine as it is (%d processes, %d descriptors)" % proc_counts()),
              ("quiet", (1, 0), "in a private /proc, no other process"),
              ("load", (processes, descriptors),
               "in a private /proc, among %d processes holding %d descriptors each" % (processes, descriptors))]
    xvfb = h.Xvfb()
    try:
        for name, view, label in series:
            ns = PrivateProc(*view) if view else None
            wrap = (lambda argv: ns.argv(argv, h.BUILD_DIR)) if ns else (lambda argv: argv)
            start = Entered if ns else (lambda program: program)
            programs = {
                "panel": lambda port, display: start(h.Panel(display=display, argv=wrap([h.TOLVENAR, port]))),
                "bare": lambda port, display: start(h.Panel(display=display, argv=wrap([bare_exe(build), port])))}
            try:
                print("first line, exec to the wire, panel against the bare program, %s: %d rounds"
                      % (label, a.rounds))
                times = first_line_rounds(h, programs, xvfb, a.rounds, rng)
            finally:
                if ns:
                    ns.stop()
            r = against_floor(times)
            r["rounds"] = times
            r["label"] = label
            result["first_line_" + name] = r
            print_against_floor(r)
    finally:
        xvfb.stop()
    if a.only_first_line:
        if a.json:
            with open(a.json, "w") as f:
                json.dump(result, f, indent=1)
        return 0

    # Start-up, each run a fresh emulator and panel on one X server.
    print("start-up: %d runs (required pauses before the first RATO4=: %d ms)" % (a.runs, REQUIRED_STARTUP_MS))
    all_rx = []
    xvfb = h.Xvfb()
    try:
        runs = [startup_run(h, xvfb, all_rx) for _ in range(a.runs)]
    finally:
        xvfb.stop()
    for key in ("exec_to_first_line", "exec_to_first_poll", "overhead"):
        result["startup_" + key] = summary([r[key] for r in runs])
        print("  %-20s %s" % (key, fmt(result["startup_" + key])))

    latencies, cpu_answer, cpu_hung, rss, idle_rx, traced = [], [], [], [], [], []
    for n in range(a.sessions):
        print("session %d/%d: %d presses, then %.0f s idle (answering and hung up side by side)"
              % (n + 1, a.sessions, a.clicks, a.idle))
        live = LiveSession(h)
        hung = LiveSession(h, "--hangup-after", str(a.hangup_after))
        try:
            tracer = None
            if a.trace_writes:
                trace_path = os.path.join(live.sim.dir, "writes.strace")
                tracer = trace_writes(live.pid(), trace_path)
                time.sleep(0.5)
            latencies += clicks(h, live, a.clicks, rng)
            if tracer is not None:
                tracer.send_signal(2)
                tracer.wait(10)
                traced += traced_gaps(trace_path)
            if not h.wait_until(lambda: hung.sim.kinds("HANGUP"), 20):
                raise RuntimeError("radio-sim did not hang up")
            time.sleep(1.0)
            idle_from = h.now_ms()
            w_live, w_hung = CpuWindow(), CpuWindow()
            w_live.start(live.pid())
            w_hung.start(hung.pid())
            time.sleep(a.idle)
            cpu_answer.append(w_live.stop())
            cpu_hung.append(w_hung.stop())
            errors = hung.panel.output.count("Error leyendo Bytes")
            cpu_hung[-1]["read_errors_printed"] = errors
            all_rx.append(live.sim.rx())
            idle_rx.append([(t, text) for t, text in all_rx[-1] if t >= idle_from])
            hwm = status_kb(live.pid(), "VmHWM")
            bare_hwm, bare_rss = bare_window_rss(h, build, live.x.display)
            rss.append({"panel_hwm_kb": hwm, "panel_rss_kb": status_kb(live.pid(), "VmRSS"),
                        "bare_hwm_kb": bare_hwm, "bare_rss_kb": bare_rss,
                        "ratio": hwm / bare_hwm})
        finally:
            live.close()
            hung.close()

    lat = [c["from_start"] for c in latencies]
    result["press_to_wire"] = summary(lat)
    result["press_to_wire_from_xdotool_return"] = summary([c["from_end"] for c in latencies])
    result["press_to_wire_not_behind_poll"] = summary([c["from_start"] for c in latencies if not c["behind_poll"]])
    result["presses_behind_poll"] = sum(1 for c in latencies if c["behind_poll"])
    result["xdotool_mousedown_ms"] = summary([c["xdotool_ms"] for c in latencies])
    print("press-to-wire (from the start of xdotool mousedown): %s" % fmt(result["press_to_wire"]))
    print("  from xdotool's return:   %s" % fmt(result["press_to_wire_from_xdotool_return"]))
    print("  presses not behind poll: %s" % fmt(result["press_to_wire_not_behind_poll"]))
    print("  presses waiting behind a poll pair: %d of %d" % (result["presses_behind_poll"], len(lat)))
    print("  xdotool mousedown itself: %s" % fmt(result["xdotool_mousedown_ms"]))

    gaps = [g for rx in all_rx for g in line_gaps(rx)]
    short = [(a_[1], b[1], b[0] - a_[0]) for rx in all_rx for a_, b in zip(rx, rx[1:]) if b[0] - a_[0] < LINE_MS]
    result["gaps_under_80_lines"] = short
    tight = [g for g in gaps if g < BACK_TO_BACK_MS]
    result["gaps_all_min"] = min(gaps)
    result["gaps_under_80"] = sum(1 for g in gaps if g < LINE_MS)
    result["gaps_back_to_back"] = summary(tight)
    print("pacing: %d gaps, smallest %d ms, %d under 80 ms" % (len(gaps), min(gaps), result["gaps_under_80"]))
    for first, second, g in short:
        print("  under 80 ms on the wire log: %s -> %s %d ms" % (first, second, g))
    print("  back-to-back (< %d ms): %s" % (BACK_TO_BACK_MS, fmt(result["gaps_back_to_back"])))
    if traced:
        result["traced_write_gaps_back_to_back"] = summary([g for g in traced if g < BACK_TO_BACK_MS])
        print("  write() to write() by strace, back-to-back: %s"
              % fmt(result["traced_write_gaps_back_to_back"], digits=2))

    def periods(logs):
        return [b - a_ for rx in logs for a_, b in zip(poll_starts(rx), poll_starts(rx)[1:])]
    result["poll_period_idle"] = summary(periods(idle_rx))
    result["poll_period_all"] = summary(periods(all_rx))
    print("poll period, idle:          %s" % fmt(result["poll_period_idle"]))
    print("poll period, presses too:   %s" % fmt(result["poll_period_all"]))

    result["cpu_answering"] = cpu_answer
    result["cpu_hung_up"] = cpu_hung
    for name, windows in (("answering polls", cpu_answer), ("port hung up", cpu_hung)):
        st = [w["stat_percent"] for w in windows]
        ss = [w["schedstat_percent"] for w in windows]
        print("idle CPU, %s: /proc stat %s   schedstat %s" % (name, fmt(summary(st), "%", 3), fmt(summary(ss), "%", 3)))
        print("  wake-ups per second and thread (last window): %s" % windows[-1]["wakeups_per_s"])
    print("  read errors printed while hung up (last window, whole run): %d" % cpu_hung[-1]["read_errors_printed"])

    result["rss"] = rss
    for key, label in (("panel_hwm_kb", "panel VmHWM"), ("bare_hwm_kb", "bare window VmHWM")):
        print("%s: %s" % (label, fmt(summary([r[key] / 1024.0 for r in rss]), "MB", 2)))
    print("ratio panel / bare: %s" % fmt(summary([r["ratio"] for r in rss]), "", 2))

    for name, notches in (("idle", 0), ("after_spin", 150)):
        runs = [close_run(h, notches) for _ in range(a.close_runs)]
        result["close_to_end_" + name] = summary([r["ms"] for r in runs])
        result["close_presses_handled_" + name] = [r["presses_handled_after"] for r in runs]
        print("close request to end, %s: %s (presses handled after it: %s)"
              % (name.replace("_", " "), fmt(result["close_to_end_" + name]),
                 result["close_presses_handled_" + name]))

    if a.json:
        with open(a.json, "w") as f:
            json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
