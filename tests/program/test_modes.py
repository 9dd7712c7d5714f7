"""Full screen (f) and window (m): each key sets the mode again and repaints, which retunes.

Full screen is checked as the user sees it, under a window manager (evilwm): one window
covers the whole screen. Classic SDL 1.2 maps a window of its own over the screen, and
refuses full screen on a screen smaller than the panel. sdl12-compat asks the window
manager the SDL 2 way (without one nothing would change on the screen), and grants it on
a small screen too."""

import os
import subprocess
import time
import unittest

from harness import (SDL_LIBRARY, STARTUP_LINES, Panel, Session, Sim, Xvfb, find_window,
                     lines_after, retune_lines, wait_until, window_manager, xdotool)

COMPAT = SDL_LIBRARY == "sdl12-compat"


def x11(display, *args):
    return subprocess.run(list(args), env={**os.environ, "DISPLAY": display}, capture_output=True,
                          text=True, timeout=20).stdout


def window_info(display, *which):
    info = {}
    for line in x11(display, "xwininfo", *which).split("\n"):
        if ":" in line:
            name, value = line.split(":", 1)
            info[name.strip()] = value.strip()
    return info


def full_screen(display):
    """Whether a window the user sees covers the whole screen."""
    screen = window_info(display, "-root")
    whole = ("0", "0", screen["Width"], screen["Height"])
    for line in x11(display, "xwininfo", "-root", "-children").split("\n"):
        child = line.split()[0] if line.strip().startswith("0x") else None
        if child:
            info = window_info(display, "-id", child)
            if info.get("Map State") == "IsViewable" and whole == (
                    info.get("Absolute upper-left X"), info.get("Absolute upper-left Y"),
                    info.get("Width"), info.get("Height")):
                return True
    return False


def panel_in_window(test, size="1024x768x24"):
    """Xvfb with the window manager, radio-sim and the panel, past its start-up."""
    x = Xvfb(size=size)
    test.addCleanup(x.stop)
    window_manager(test, x.display)
    sim = Sim("--silent")
    test.addCleanup(sim.stop)
    panel = Panel(sim.port, display=x.display)
    test.addCleanup(panel.kill)
    wid = find_window(x.display)
    if wid is None:
        raise RuntimeError("no window: " + panel.output)
    sim.wait_rx(STARTUP_LINES, timeout=15)
    return x, sim, panel, wid


def key(display, wid, name):
    # Focus follows the pointer: the pointer goes into the panel first.
    xdotool(display, "mousemove", "--window", wid, "300", "440")
    time.sleep(0.05)
    xdotool(display, "key", name)


def shows(display, full):
    """Waits for the screen to show the mode: the window manager takes a moment."""
    return wait_until(lambda: full_screen(display) == full, 5)


class Modes(unittest.TestCase):
    def test_f_and_m_repaint_and_retune_and_the_panel_still_works(self):
        s = Session(self, "--silent", managed=True)
        self.assertFalse(full_screen(s.x.display))
        for name in ["f", "f", "m", "m"]:
            mark = s.mark()
            key(s.x.display, s.wid, name)
            self.assertEqual(s.lines(mark, 2), retune_lines(103.5), "after " + name)
            self.assertTrue(shows(s.x.display, name == "f"), "full screen after " + name + "?")
        self.assertNotIn("Error video mode", s.panel.output)
        s.wid = find_window(s.x.display)
        mark = s.mark()
        s.click(">")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.6) + ["RATO4="])

    def test_full_screen_on_a_screen_smaller_than_the_panel(self):
        # Classic SDL 1.2 has no full-screen mode for the panel here and falls back to the
        # window; sdl12-compat grants it.
        x, sim, panel, wid = panel_in_window(self, size="400x400x24")
        for name in ["f", "m"] if COMPAT else ["f"]:
            with self.subTest(key=name, sdl=SDL_LIBRARY):
                mark = len(sim.rx_lines())
                key(x.display, wid, name)
                wait_until(lambda: len(lines_after(sim.rx_lines(), mark)) >= 2, 30)
                self.assertEqual(lines_after(sim.rx_lines(), mark)[:2], retune_lines(103.5), "repainted")
                if COMPAT:
                    self.assertTrue(shows(x.display, name == "f"), "full screen after " + name + "?")
                else:
                    self.assertTrue(panel.wait_output("Error video mode: ", timeout=5), panel.output)
                    self.assertFalse(full_screen(x.display), "back in the window")
        if COMPAT:
            self.assertNotIn("Error video mode", panel.output)
        self.assertIsNone(panel.proc.poll(), "still running")
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
