#!/usr/bin/env python3
"""The held-port check's cost on the way to the panel's start: exec of the real panel on a
named port to its "YES" line (the look through every process's descriptors is the only
part of that which grows with other processes), in a private /proc, quiet and among
crowds of processes holding descriptors. The difference to the quiet runs is the look.

  python3 bench/scan_bench.py --build build-bench
  python3 bench/scan_bench.py --build build-bench --loads 300x100,1000x1000 --runs 15
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import program_bench as pb  # noqa: E402


def start_to_yes(h, crowd, build, runs):
    times = []
    for _ in range(runs):
        sim = h.Sim()
        try:
            panel = h.Panel(argv=crowd.argv([os.path.join(build, "tolvenar"), sim.port], build))
            try:
                seen = h.wait_until(lambda: "YES" in panel.output or "No RADIO" in panel.output, 30, step=0.0005)
                if not seen or "YES" not in panel.output:
                    raise RuntimeError("no YES: " + panel.output)
                times.append(h.now_ms() - panel.started)
            finally:
                pb.Entered(panel).kill()
        finally:
            sim.stop()
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--loads", default="300x100,1000x1000",
                    help="PROCESSESxDESCRIPTORS, comma-separated (the quiet runs come first)")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    h = pb.import_harness(a.build)
    print("cpus %d" % os.cpu_count())
    quiet = None
    for load in ["1x0"] + a.loads.split(","):
        n, m = (int(x) for x in load.split("x"))
        crowd = pb.PrivateProc(n, m)
        try:
            t = start_to_yes(h, crowd, a.build, a.runs)
        finally:
            crowd.stop()
        med = statistics.median(t)
        quiet = med if quiet is None else quiet
        print("%-10s exec to YES: median %.1f ms, p95 %.1f, min %.1f, max %.1f; the look: %.1f ms"
              % ("quiet" if n == 1 else load, med, pb.percentile(t, 95), min(t), max(t), med - quiet))


if __name__ == "__main__":
    main()
