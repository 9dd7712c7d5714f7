#!/usr/bin/env python3
"""The held-port look alone, threaded against a single pass, among crowds in a private
/proc (tests/support/crowd.py: a desktop program's mix of descriptors), on two cores and
on all of them (taskset). Prints one line per crowd and core set, medians and longest of
RUNS looks each, in ms.

  python3 bench/look_bench.py --build build-bench [--runs 5] [--crowds 300x100,2000x500]
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import program_bench as pb  # noqa: E402


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default="build-bench")
    a.add_argument("--runs", type=int, default=5)
    a.add_argument("--crowds", default="300x100,2000x500")
    a.add_argument("--cpus", default="0,1;all")
    args = a.parse_args()
    bench = os.path.abspath(os.path.join(args.build, "bench", "look-bench"))
    everyone = "0-%d" % (os.cpu_count() - 1)
    for crowd_text in args.crowds.split(","):
        n, m = (int(x) for x in crowd_text.split("x"))
        crowd = pb.PrivateProc(n, m)
        try:
            for cpus in args.cpus.split(";"):
                cpus = everyone if cpus == "all" else cpus
                out = subprocess.run(crowd.argv(["taskset", "-c", cpus, bench, str(args.runs)], HERE),
                                     capture_output=True, text=True, timeout=600)
                with open("/proc/loadavg") as f:
                    load = f.read().split()[0]
                print("%-9s cpus %-6s load %-6s %s" % (crowd_text, cpus, load, out.stdout.strip()), flush=True)
                if out.stderr.strip():
                    print("  " + out.stderr.strip().replace("\n", "\n  "), flush=True)
        finally:
            crowd.stop()


if __name__ == "__main__":
    main()
