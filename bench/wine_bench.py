#!/usr/bin/env python3
"""The Windows program under Wine beside the Linux program, in one run, same machine, same
emulator: the first line against the bare program (exec to the first line on the wire of
tolvenar.exe and bare-window.exe, and of their Linux builds, all four in the same shuffled
rounds), start-up overhead (exec to the first "RATO4=" minus the required pauses),
press-to-wire latency (an xdotool press to its first register line) and the gaps between
lines on the wire. Wine's desktop is kept up for the whole run, as the Windows tests keep it
(--no-keeper: started anew by each program, for comparison). Needs the Linux build with
TOLVENAR_BENCH (tolvenar, radio-sim, bench/bare-window) and build-win/ from
scripts/build-windows.sh -DTOLVENAR_BENCH=ON (tolvenar.exe, bare-window.exe).

  python3 bench/wine_bench.py                       # 15 rounds, 10 start-ups, 60 presses each
  python3 bench/wine_bench.py --rounds 5 --runs 3 --clicks 20  # a short look
"""

import argparse
import json
import os
import random
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import program_bench as pb  # noqa: E402


def wine_module():
    sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
    import wine  # noqa: E402
    return wine


class WineSide:
    """What program_bench's helpers need of the harness, for tolvenar.exe under Wine."""

    def __init__(self, h, wine):
        self.h, self.wine = h, wine

    def panel(self, port, display):
        return WineProgram(self.wine, self.wine.EXE, port, display)

    def harness_at(self, display, wid):
        """The harness with centres in window pixels: Wine's frame offsets the client area
        by a caption whose height changes between Wine versions, so it is measured."""
        offset = self.wine.client_offset(display, wid)
        ns = types.SimpleNamespace(**vars(self.h))
        ns.centre = lambda name: tuple(c + o for c, o in zip(self.h.centre(name), offset))
        return ns


class LinuxSide:
    def __init__(self, h):
        self.h = h

    def panel(self, port, display):
        return self.h.Panel(port, display=display)

    def harness_at(self, display, wid):
        return self.h


class WineProgram:
    """A Windows program under Wine on a COM port that is a link to radio-sim's terminal."""

    def __init__(self, wine, exe, port, display):
        self.wine = wine
        self.link = wine.dosdevice("com3")
        wine.raw(port)
        os.symlink(port, self.link)
        self.program = wine.Panel("com3", display=display, exe=exe)
        self.started = self.program.started

    @property
    def output(self):
        return self.program.output

    def kill(self):
        self.program.kill()
        os.unlink(self.link)


def first_line(h, wine, build, xvfb, rounds, rng):
    bare = pb.bare_exe(build)
    bare_win = os.path.join(wine.WIN_BUILD, "bare-window.exe")
    if not os.path.exists(bare_win):
        raise RuntimeError("no %s: scripts/build-windows.sh -DTOLVENAR_BENCH=ON" % bare_win)
    programs = {
        "linux_panel": lambda port, display: h.Panel(port, display=display),
        "linux_bare": lambda port, display: h.Panel(display=display, argv=[bare, port]),
        "wine_panel": lambda port, display: WineProgram(wine, wine.EXE, port, display),
        "wine_bare": lambda port, display: WineProgram(wine, bare_win, port, display)}
    times = pb.first_line_rounds(h, programs, xvfb, rounds, rng)
    out = {"rounds": times}
    for side in ("linux", "wine"):
        out[side] = pb.against_floor(times, side + "_panel", side + "_bare")
    out["wine_bare_against_linux_bare"] = pb.against_floor(times, "wine_bare", "linux_bare")
    return out


def startup(side, xvfb, logs, tries=20):
    h = side.h
    for _ in range(tries):
        sim = h.Sim()
        held = False
        try:
            panel = side.panel(sim.port, xvfb.display)
            try:
                if not h.wait_until(lambda: pb.first_rx(sim, lambda s: s == "RATO4=")
                                    or pb.port_held(panel, sim.port), 30):
                    raise RuntimeError("no RATO4= on the wire: " + panel.output)
                held = "No RADIO" in panel.output
                if held:
                    continue
                t_poll = pb.first_rx(sim, lambda s: s == "RATO4=")
                logs.append(sim.rx())
                return {"overhead": t_poll - panel.started - pb.REQUIRED_STARTUP_MS,
                        "exec_to_first_line": logs[-1][0][0] - panel.started}
            finally:
                panel.kill()
        finally:
            pb.stop_or_park(sim, held)
    raise RuntimeError("the port was held in %d tries" % tries)


def presses(side, count, rng, logs):
    h = side.h
    x = h.Xvfb()
    sim = h.Sim()
    panel = side.panel(sim.port, x.display)
    try:
        wid = h.find_window(x.display, timeout=60)
        if wid is None:
            raise RuntimeError("no window: " + panel.output)
        s = types.SimpleNamespace(x=x, sim=sim, wid=wid)
        out = pb.clicks(side.harness_at(x.display, wid), s, count, rng)
        logs.append(sim.rx())
        return out
    finally:
        panel.kill()
        sim.stop()
        x.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the Linux build folder")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--clicks", type=int, default=60)
    ap.add_argument("--rounds", type=int, default=15,
                    help="rounds of the first line against the bare programs (default 15)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--no-keeper", action="store_true",
                    help="let Wine's desktop process end between programs")
    ap.add_argument("--only-first-line", action="store_true")
    ap.add_argument("--json")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.environ["TOLVENAR_LINUX_BUILD"] = build
    h = pb.import_harness(build)
    wine = wine_module()
    wine.prepare(keep_desktop=not a.no_keeper)
    result = {"desktop_kept_up": not a.no_keeper}
    try:
        if a.rounds:
            print("first line, exec to the wire, against the bare program: %d rounds, shuffled"
                  % a.rounds)
            x = h.Xvfb()
            try:
                r = first_line(h, wine, build, x, a.rounds, random.Random(a.seed))
            finally:
                x.stop()
            result["first_line"] = r
            for key, (name, floor) in (("linux", ("linux_panel", "linux_bare")),
                                       ("wine", ("wine_panel", "wine_bare")),
                                       ("wine_bare_against_linux_bare", ("wine_bare", "linux_bare"))):
                print("  %s" % key.replace("_", " "))
                pb.print_against_floor(r[key], name, floor)
        sides = [] if a.only_first_line else [("linux", LinuxSide(h)), ("wine", WineSide(h, wine))]
        for name, side in sides:
            rng = random.Random(a.seed)
            logs = []
            x = h.Xvfb()
            try:
                runs = [startup(side, x, logs) for _ in range(a.runs)]
            finally:
                x.stop()
            clicks = presses(side, a.clicks, rng, logs)
            gaps = [g for rx in logs for g in pb.line_gaps(rx) if g < pb.BACK_TO_BACK_MS]
            r = {"startup_overhead": pb.summary([u["overhead"] for u in runs]),
                 "exec_to_first_line": pb.summary([u["exec_to_first_line"] for u in runs]),
                 "press_to_wire": pb.summary([c["from_start"] for c in clicks]),
                 "press_to_wire_not_behind_poll": pb.summary(
                     [c["from_start"] for c in clicks if not c["behind_poll"]]),
                 "line_gaps_back_to_back": pb.summary(gaps),
                 "line_gaps_under_80": sum(1 for g in gaps if g < pb.LINE_MS)}
            result[name] = r
            print(name)
            print("  start-up overhead       %s" % pb.fmt(r["startup_overhead"]))
            print("    exec to first line    %s" % pb.fmt(r["exec_to_first_line"]))
            print("  press-to-wire           %s" % pb.fmt(r["press_to_wire"]))
            print("    not behind a poll     %s" % pb.fmt(r["press_to_wire_not_behind_poll"]))
            print("  back-to-back line gaps  %s, %d under 80 ms"
                  % (pb.fmt(r["line_gaps_back_to_back"]), r["line_gaps_under_80"]))
    finally:
        wine.finish()
    if a.json:
        with open(a.json, "w") as f:
            json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
