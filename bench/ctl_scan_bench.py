#!/usr/bin/env python3
"""A full-band scan of tolvenar-ctl (87.5 to 108.0 MHz, 100 kHz) on radio-sim and on
radio-board, against the floor the line and the chip set: every byte the scan must send
at 9600 baud 8N1, the part of the tuner's 10 ms settling that the level request's own
bytes cannot hide, and the replies that end it.

  python3 bench/ctl_scan_bench.py [BUILD_DIR] [RUNS]   (default build/, 5)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
os.environ.setdefault("RADIO_SIM_BIN", os.path.join(BUILD, "radio-sim"))
os.environ.setdefault("RADIO_BOARD_BIN", os.path.join(BUILD, "radio-board"))
os.environ.setdefault("TOLVENAR_BIN", os.path.join(BUILD, "tolvenar"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "program"))

from harness import Board, Sim  # noqa: E402

CTL = os.path.join(BUILD, "tolvenar-ctl")
BYTE_MS = 10 / 9600 * 1000
SETTLE_MS = 10.0
REQUEST = len("RATO4=\n")


def word(khz):
    return int((khz * 1000 + 225000) * 4 / 32768)


def reply(n, value):
    return len("RATO%d=:%d\r\n" % (n, value))


def floor_parts():
    """(line bytes of the steps, unhidden settling, the fixed exchanges) in ms at 10 bits a byte."""
    steps = list(range(87500, 108001, 100))
    sent = 0
    high = None
    for khz in steps:
        w = word(khz)
        if w >> 8 != high:
            sent += len("DATO1=%d\n" % ((w >> 8) | 0x80))
        sent += len("DATO2=%d\n" % (w & 0xff)) + 2 * REQUEST
        high = w >> 8
    sent += len("DATO4=16\n")
    settle = len(steps) * max(0.0, SETTLE_MS - REQUEST * BYTE_MS)
    # Where the tuner is first (two requests and their replies, one after the other on the
    # way back), the last step's stereo reply, and the two lines that put the tuner back.
    home = word(87500)
    fixed = (2 * REQUEST + reply(1, home >> 8) + reply(2, home & 0xff) + reply(3, 183) +
             len("DATO1=41\nDATO2=212\n")) * BYTE_MS
    return sent * BYTE_MS, settle, fixed, len(steps)


def timed(args, runs):
    """Milliseconds of each of `runs` runs that succeed. On a shared machine a crowd of
    processes can outlast the held-port look, which then refuses the port (status 2): such
    a run is made again, at most five times over."""
    times, refused = [], 0
    while len(times) < runs:
        t = time.monotonic()
        r = subprocess.run([CTL, *args], capture_output=True, text=True, timeout=120)
        if r.returncode == 2 and refused < 5 * runs:
            refused += 1
            continue
        if r.returncode != 0:
            raise RuntimeError("%s failed: %d %r %r" % (args[0], r.returncode, r.stdout, r.stderr))
        times.append((time.monotonic() - t) * 1000)
    return times


def scan_times(port):
    return timed(["scan", port], RUNS)


def other_commands(port):
    return ", ".join("%s %.1f ms" % (args[0], statistics.median(timed([args[0], port, *args[1:]], RUNS)))
                     for args in (["status"], ["tune", "99.8"]))


def main():
    line, settle, fixed, steps = floor_parts()
    floor = line + settle + fixed
    print("floor at 9600 8N1: %.0f ms = %d steps' bytes %.0f ms + unhidden settling %d x %.2f = %.0f ms"
          " + where the tuner was, the last reply, back %.0f ms"
          % (floor, steps, line, steps, settle / steps, settle, fixed))
    sim = Sim()
    try:
        t = scan_times(sim.port)
        print("radio-sim:   median %.0f ms (min %.0f, max %.0f) = %.3f x the floor; %s"
              % (statistics.median(t), min(t), max(t), statistics.median(t) / floor, other_commands(sim.port)))
    finally:
        sim.stop()
    if not os.path.exists(os.environ["RADIO_BOARD_BIN"]):
        print("radio-board: not built")
        return
    board = Board()
    try:
        t = scan_times(board.port)
        print("radio-board: median %.0f ms (min %.0f, max %.0f) = %.3f x the floor; %s"
              % (statistics.median(t), min(t), max(t), statistics.median(t) / floor, other_commands(board.port)))
    finally:
        board.cleanup()


if __name__ == "__main__":
    main()
