#!/usr/bin/env python3
"""Runs a command on a machine kept busy on purpose, as a shared CI runner or a developer's
desktop is: a CPU worker on every core this process may run on (stress-ng) and a crowd of
processes holding many open descriptors (what a look through /proc for a port's other
holders reads through). Both end when the command ends, however it ends, and also when
this script is killed; the exit status is the command's.

  scripts/load.py [--processes N] [--descriptors N] [--bound SECONDS] COMMAND [ARG...]
"""

import argparse
import ctypes
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CROWD = os.path.join(HERE, "..", "tests", "support", "crowd.py")
PR_SET_PDEATHSIG = 1


def ends_with_us():
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--processes", type=int, default=2000, help="processes in the crowd (2000)")
    p.add_argument("--descriptors", type=int, default=500, help="descriptors each of them holds (500)")
    p.add_argument("--bound", type=int, default=3 * 3600,
                   help="seconds after which the CPU workers stop on their own (3 hours)")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    if not a.command:
        p.error("no command given")

    cores = len(os.sched_getaffinity(0))
    print("load: %d CPU workers, %d processes holding %d descriptors each"
          % (cores, a.processes, a.descriptors), file=sys.stderr, flush=True)
    load = []
    try:
        load.append(subprocess.Popen(["stress-ng", "--cpu", str(cores), "--timeout", "%ds" % a.bound, "--quiet"],
                                     stdin=subprocess.DEVNULL, preexec_fn=ends_with_us))
        crowd = subprocess.Popen([sys.executable, CROWD, str(a.processes), str(a.descriptors)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 preexec_fn=ends_with_us)
        load.append(crowd)
        if crowd.stdout.readline().strip() != "ready":
            print("load: the crowd did not start", file=sys.stderr)
            return 1
        command = subprocess.Popen(a.command)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, lambda s, _: command.send_signal(s))
        status = command.wait()
        one, five, _ = os.getloadavg()
        print("load: ended (load average %.0f, %.0f over five minutes)" % (one, five), file=sys.stderr)
        return status if status >= 0 else 128 - status
    finally:
        for proc in reversed(load):
            if proc.stdin:
                proc.stdin.close()
            proc.terminate()
        for proc in load:
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    sys.exit(main())
