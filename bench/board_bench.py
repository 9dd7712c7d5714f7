#!/usr/bin/env python3
"""Figures of the firmware and the simulated board: flash and RAM use, the reply latency
in simulated time, radio-board's host CPU while the firmware idles, and how long the
firmware holds a retune's line 1 for its line 2 when the real panel retunes (under Xvfb).
Usage: bench/board_bench.py [BUILD_DIR]   (default build/)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
os.environ.setdefault("RADIO_BOARD_BIN", os.path.join(BUILD, "radio-board"))
os.environ.setdefault("TOLVENAR_BIN", os.path.join(BUILD, "tolvenar"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "program"))

from harness import Board, Line, Panel, Xvfb, centre, click, find_window, wait_until  # noqa: E402

ROUNDS = 20
IDLE_SECONDS = 10
# Presets and 1 MHz steps: most move the PLL's high bits, so their line 1 is held.
RETUNE_CLICKS = ["M%d" % (i % 10 + 1) for i in range(20)] + [">|", ">|", "|<", "|<"] * 3


def sizes():
    elf = os.path.join(BUILD, "firmware", "firmware.elf")
    out = subprocess.run(["avr-size", "-B", elf], capture_output=True, text=True, check=True).stdout
    text, data, bss = (int(v) for v in out.split("\n")[1].split()[:3])
    print("flash %d B of 32768 (budget 5120), RAM %d B of 2048 (budget 512: .data %d + .bss %d)"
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


def pending_retunes():
    """The panel on the board: for every line 1 the firmware held, the simulated time from
    that line's arrival to the write of its whole word."""
    x = Xvfb()
    board = Board()
    panel = Panel(board.port, display=x.display)
    try:
        wid = find_window(x.display)
        wait_until(lambda: len(board.kind("TX")) >= 3, 15)
        for name in RETUNE_CLICKS:
            before = len(board.kind("RX"))
            click(x.display, wid, *centre(name))
            wait_until(lambda: len(board.kind("RX")) >= before + 2, 10)
            time.sleep(0.3)
        time.sleep(0.5)
        held, high, start = [], None, None
        for _, us, kind, text in board.events():
            if kind == "TWI" and text.startswith("write"):
                b1 = int(text.split()[1], 16) & 0x3F
                if start is not None and b1 == start[1]:
                    held.append((us - start[0]) / 1000)
                    start = None
                high = b1
            elif kind == "RX" and text.startswith("DATO1="):
                v = int(text[6:]) & 0x3F
                if high is not None and v != high:
                    start = (us, v)
        print("held retunes from the panel, %d of %d clicks: line 1 -> whole word written"
              " %.1f ms median, %.1f ms longest" % (len(held), len(RETUNE_CLICKS),
                                                    statistics.median(held), max(held)))
    finally:
        panel.kill()
        board.cleanup()
        x.stop()


def main():
    sizes()
    pending_retunes()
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
