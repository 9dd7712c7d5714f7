"""A whole run to click on: Xvfb, radio-sim and the panel in its window, ready for input;
and several such runs side by side."""

import os
import time

from harness_parts.layout import centre
from harness_parts.pictures import Image
from harness_parts.programs import Panel, Sim
from harness_parts.settings import SLOW
from harness_parts.waits import wait_until
from harness_parts.wire import STARTUP_LINES, lines_after
from harness_parts.x11 import Xvfb, click, find_window, screenshot, window_manager, window_origin, xdotool


class Session:
    """Xvfb, radio-sim and the panel in its window, started and ready for input."""

    def __init__(self, test, *sim_options, raw=False, managed=False, sim_program=None):
        self.x = Xvfb()
        test.addCleanup(self.x.stop)
        if managed:
            window_manager(test, self.x.display)
        self.sim = Sim(*sim_options, raw=raw, program=sim_program)
        test.addCleanup(self.sim.stop)
        self.panel = Panel(self.sim.port, display=self.x.display)
        test.addCleanup(self.panel.kill)
        self.wid = find_window(self.x.display)
        if self.wid is None:
            raise RuntimeError("no window: " + self.panel.output)
        self.sim.wait_rx(STARTUP_LINES, timeout=15)
        self.origin = window_origin(self.x.display, self.wid)
        self.shots = 0
        self.dir = self.sim.dir

    def click(self, name, button=1):
        x, y = centre(name)
        click(self.x.display, self.wid, x, y, button)

    def press(self, name):
        """Mouse button down on a button, held."""
        x, y = centre(name)
        xdotool(self.x.display, "mousemove", "--window", self.wid, str(x), str(y))
        time.sleep(0.05)
        xdotool(self.x.display, "mousedown", "1")

    def release(self):
        xdotool(self.x.display, "mouseup", "1")

    def mark(self):
        """A point in the wire log; lines() gives what came after it."""
        return len(self.sim.rx_lines())

    def lines(self, mark, count, timeout=10):
        """Waits for count lines after mark, the status poll pairs left out; returns them all."""
        def after():
            return lines_after(self.sim.rx_lines(), mark)

        def got():
            lines = after()
            return lines if len(lines) >= count else None
        wait_until(got, timeout)
        time.sleep(0.3 * SLOW)  # anything more that follows at once shows too
        # A poll pair caught half-way must not pass for a line of the action: the line after
        # its first half tells.
        if len(after()) > count and after()[-1] == "RATO4=":
            seen = len(self.sim.rx_lines())
            wait_until(lambda: len(self.sim.rx_lines()) > seen, 10)
        return after()

    def shot(self):
        self.shots += 1
        path = os.path.join(self.dir, "shot%d.png" % self.shots)
        return Image(screenshot(self.x.display, path), self.origin)

    def settle(self, ready, timeout=5):
        """Screenshots until ready(image) holds: the panel draws a moment after the lines it
        sends, or after the reply it reads. Returns the last screenshot either way, for the
        caller's assertion to say what is shown instead."""
        deadline = time.monotonic() + timeout * SLOW
        while True:
            img = self.shot()
            if ready(img) or time.monotonic() >= deadline:
                return img


def panels_side_by_side(test, sim_options, done, timeout):
    """One Xvfb, radio-sim and panel per entry of sim_options, all started at once and
    ended at the test's cleanup. Each window is screenshot in turn until done(i, image)
    says case i has shown all it must, or timeout s pass: one wait for them all. Returns
    the runs (x, sim, panel) and each case's last screenshot by index (none: no window)."""
    runs = []
    for options in sim_options:
        x = Xvfb()
        test.addCleanup(x.stop)
        sim = Sim(*options)
        test.addCleanup(sim.stop)
        panel = Panel(sim.port, display=x.display)
        test.addCleanup(panel.kill)
        runs.append((x, sim, panel))
    shots = {}
    pending = list(range(len(runs)))
    deadline = time.monotonic() + timeout * SLOW
    while pending and time.monotonic() < deadline:
        for i in list(pending):
            x, sim, _ = runs[i]
            wid = find_window(x.display, timeout=0)
            if wid is None:
                continue
            shots[i] = Image(screenshot(x.display, os.path.join(sim.dir, "shot.png")),
                             window_origin(x.display, wid))
            if done(i, shots[i]):
                pending.remove(i)
        time.sleep(0.05)
    return runs, shots
