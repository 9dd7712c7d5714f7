#!/usr/bin/env python3
"""The board as it comes, through both bootloaders (radio-board --bootloader, the
bootloaders from arduino-core-avr): how long each bootloader keeps the firmware waiting
after the reset on open, what it leaves of the panel's first bytes, how long the real
avrdude takes to write and verify the firmware against its floor for the bytes, and the
panel's search from its start to "Radio found" against radio-sim's. Needs root (the
search runs in a private mount namespace), avrdude and arduino-core-avr.
Usage: bench/boot_bench.py [BUILD_DIR]   (default build/; about 2 minutes)"""

import math
import os
import statistics
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..")
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
os.environ.setdefault("RADIO_BOARD_BIN", os.path.join(BUILD, "radio-board"))
os.environ.setdefault("RADIO_SIM_BIN", os.path.join(BUILD, "radio-sim"))
os.environ.setdefault("TOLVENAR_BIN", os.path.join(BUILD, "tolvenar"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "program"))

from harness import Board, Line, Sim, now_ms, search_panel, wait_until  # noqa: E402

ROUNDS = 5
BOOTLOADERS = [("optiboot", "uno", 115200), ("atmegaboot", "nano-old", 57600)]
PAGE = 128  # the ATmega328P's flash page
IDLE_HEX = ":02000000FFCF30\n:00000001FF\n"


def bootloader(name):
    out = os.path.join(BUILD, "bootloaders")
    subprocess.run([os.path.join(SOURCE, "board", "bootloaders.sh"), out], check=True, timeout=300)
    return os.path.join(out, name + ".hex")


def floor_seconds(hex_path, baud):
    """The STK500 bytes avrdude and the bootloader exchange for a write and a verify, at
    10 bits a byte: per page a load-address (4 bytes, 2 back) and a program-page (133, 2
    back), then per page a load-address and a read-page (5, 130 back)."""
    size = 0
    with open(hex_path) as f:
        for line in f:
            if line.startswith(":") and line[7:9] == "00":
                size += int(line[1:3], 16)
    pages = math.ceil(size / PAGE)
    wire = pages * ((4 + 2 + 5 + PAGE + 2) + (4 + 2 + 5 + PAGE + 2))
    return size, pages, wire * 10 / baud


def windows(hex_path):
    """Reset on open -> the firmware's first instruction, with nothing sent."""
    out = []
    for _ in range(ROUNDS):
        board = Board("--bootloader", hex_path)
        try:
            wait_until(lambda: board.kind("RESET"), 5)
            time.sleep(0.3)
            line = Line(board.port)
            wait_until(lambda: any(t.startswith("external") for _, t in board.kind("RESET")), 5)
            opened = [us for us, t in board.kind("RESET") if t.startswith("external")][0]
            wait_until(lambda: any(us > opened for us, _ in board.kind("APP")), 10)
            out.append((min(us for us, _ in board.kind("APP") if us > opened) - opened) / 1000)
            line.close()
        finally:
            board.cleanup()
    return out


def flashes(hex_path, baud):
    out = []
    idle = os.path.join(BUILD, "bootloaders", "idle.hex")
    with open(idle, "w") as f:
        f.write(IDLE_HEX)
    for _ in range(ROUNDS):
        board = Board("--bootloader", hex_path, idle)
        try:
            time.sleep(0.3)
            # avrdude as the script runs it, timed alone (the script's look for other
            # holders of the port comes before it).
            started = time.monotonic()
            r = subprocess.run(["avrdude", "-p", "m328p", "-c", "arduino", "-P", board.port, "-b", str(baud),
                                "-x", "attempts=1", "-D", "-U",
                                "flash:w:%s:i" % os.path.join(BUILD, "firmware", "firmware.hex")],
                               capture_output=True, text=True, timeout=150)
            took = time.monotonic() - started
            if r.returncode != 0 or "verified" not in r.stderr:
                raise RuntimeError(r.stderr)
            out.append(took)
        finally:
            board.cleanup()
    return out


class Search(unittest.TestCase):
    """Only for search_panel's clean-ups; never run as a test."""

    def runTest(self):
        pass


def search(make):
    """The panel's start -> its "Radio found" line, the module linked as the first name
    searched; and what the firmware got before the wake-up."""
    out, junk = [], set()
    for _ in range(ROUNDS):
        t = Search()
        module = make()
        try:
            time.sleep(0.3)
            panel = search_panel(t, {"ttyUSB0": module.port}, own_processes=True)
            if not wait_until(lambda: "Radio found" in panel.output, 30, step=0.002):
                raise RuntimeError(panel.output)
            out.append(now_ms() - panel.started)
            if isinstance(module, Board):
                first = [text for _, text in module.kind("RX") if text.endswith("RADIO1=")]
                if first:
                    junk.add(first[0][:-len("RADIO1=")])
        finally:
            t.doCleanups()
            if isinstance(module, Board):
                module.cleanup()
            else:
                module.stop()
    return out, junk


def main():
    print("Flash through the bootloader: avrdude 7.1 writing and verifying firmware.hex (%d rounds)" % ROUNDS)
    for name, board_name, baud in BOOTLOADERS:
        hex_path = bootloader(name)
        size, pages, floor = floor_seconds(os.path.join(BUILD, "firmware", "firmware.hex"), baud)
        took = flashes(hex_path, baud)
        print("  %-10s %6d baud: %d bytes, %d pages: %.2f s median (%.2f-%.2f); the bytes' floor %.2f s"
              % (name, baud, size, pages, statistics.median(took), min(took), max(took), floor))
    print("Bootloader window: the reset on open -> the firmware's first instruction, nothing sent")
    for name, _, _ in BOOTLOADERS:
        w = windows(bootloader(name))
        print("  %-10s %.0f ms median (%.0f-%.0f)" % (name, statistics.median(w), min(w), max(w)))
    print("Search: the panel's start -> \"Radio found\" (the module on the first name searched)")
    for label, make in [("radio-sim", lambda: Sim())] + [
            (name, lambda n=name: Board("--bootloader", bootloader(n))) for name, _, _ in BOOTLOADERS]:
        took, junk = search(make)
        print("  %-10s %.0f ms median (%.0f-%.0f)%s" % (
            label, statistics.median(took), min(took), max(took),
            "; before the wake-up the firmware got %s" % " or ".join(sorted(repr(j) for j in junk)) if junk else ""))


if __name__ == "__main__":
    main()
