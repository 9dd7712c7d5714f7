#!/usr/bin/env python3
"""Figures of the firmware and the simulated board: flash and RAM use, the reply latency
in simulated time, and radio-board's host CPU while the firmware idles.
Usage: bench/board_bench.py [BUILD_DIR]   (default build/)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
os.environ.setdefault("RADIO_BOARD_BIN", os.path.join(BUILD, "radio-board"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "program"))

from harness import Board, Line  # noqa: E402

ROUNDS = 20
IDLE_SECONDS = 10


def sizes():
    elf = os.path.join(BUILD, "firmware", "firmware.elf")
    out = subprocess.run(["avr-size", "-B", elf], capture_output=True, text=True, check=True).stdout
    text, data, bss = (int(v) for v in out.split("\n")[1].split()[:3])
    print("flash %d B of 32768 (budget 4096), RAM %d B of 2048 (budget 512: .data %d + .bss %d)"
          % (text + data, data + bss, data, bss))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latency(board, line):
    line.send("DATO1=49\nDATO2=117\nDATO3=16\nDATO4=16\nDATO5=0\n")
    line.take(0.3)
    requests = ["RATO4=", "RATO3=", "RADIO1="]
    for _ in range(ROUNDS):
        for r in requests:
            line.send(r + "\n")
            line.take(0.1)
    wire, firmware = {r: [] for r in requests}, {r: [] for r in requests}
    events = [(us, kind, text) for _, us, kind, text in board.events()]
    for i, (us, kind, text) in enumerate(events):
        if kind != "RX" or text not in requests:
            continue
        taken = next(u for u, k, _ in events[i:] if k == "TAKEN")
        sent = next(u for u, k, _ in events[i:] if k == "TX")
        wire[text].append((sent - us) / 1000)
        firmware[text].append((sent - taken) / 1000)
    print("reply latency in simulated time, %d requests each (ms, median / max):" % ROUNDS)
    for r in requests:
        print("  %-8s end of the line feed on the wire -> first reply byte %.3f / %.3f;"
              " firmware takes the line feed -> first reply byte %.3f / %.3f"
              % (r, statistics.median(wire[r]), max(wire[r]), statistics.median(firmware[r]),
                 max(firmware[r])))


def main():
    sizes()
    board = Board()
    line = Line(board.port)
    try:
        latency(board, line)

        def mark():
            """Wall clock at a wake-up sent now, and the simulated time it reached the board."""
            sent = time.monotonic()
            count = len(board.kind("RX"))
            line.send("RADIO1=\n")
            line.take(0.1)
            return sent, board.kind("RX")[count][0] / 1e6

        w0, s0 = mark()
        c0 = cpu_seconds(board.proc.pid)
        time.sleep(IDLE_SECONDS)
        c1 = cpu_seconds(board.proc.pid)
        w1, s1 = mark()
        print("idle for %.1f s: radio-board used %.1f %% of a core; simulated time ran %.4f x the wall clock"
              % (w1 - w0, 100 * (c1 - c0) / (w1 - w0), (s1 - s0) / (w1 - w0)))
    finally:
        line.close()
        board.cleanup()


if __name__ == "__main__":
    main()
