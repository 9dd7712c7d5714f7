"""Full screen (f) and window (m): each key sets the mode again and repaints, which retunes.

How full screen shows under Xvfb (no window manager) depends on the SDL 1.2 underneath.
Classic SDL 1.2 maps a window of its own over the whole screen, and refuses full screen
on a screen smaller than the panel. sdl12-compat asks for full screen the SDL 2 way: it
lifts the panel window's fixed 450x480 size so the window manager may fill the screen,
and grants it on a small screen too."""

import os
import subprocess
import time
import unittest

from harness import (SDL_LIBRARY, STARTUP_LINES, Panel, Sim, Xvfb, find_window,
                     retune_lines, Session, strip_polls, xdotool)

COMPAT = SDL_LIBRARY == "sdl12-compat"


def key(s, name):
    xdotool(s.x.display, "mousemove", "--window", s.wid, "300", "440")
    time.sleep(0.05)
    xdotool(s.x.display, "key", name)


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


def full_screen(display, wid):
    """Whether the display is in full-screen mode, as this SDL shows it."""
    if COMPAT:
        hints = x11(display, "xprop", "-id", wid, "WM_NORMAL_HINTS")
        return "program specified minimum size: 450 by 480" not in hints
    screen = window_info(display, "-root")
    size = (screen["Width"], screen["Height"])
    for line in x11(display, "xwininfo", "-root", "-children").split("\n"):
        child = line.split()[0] if line.strip().startswith("0x") else None
        if child:
            info = window_info(display, "-id", child)
            if (info.get("Override Redirect State") == "yes" and info.get("Map State") == "IsViewable"
                    and (info.get("Width"), info.get("Height")) == size):
                return True
    return False


class Modes(unittest.TestCase):
    def test_f_and_m_repaint_and_retune_and_the_panel_still_works(self):
        s = Session(self, "--silent")
        self.assertFalse(full_screen(s.x.display, s.wid))
        for name in ["f", "f", "m", "m"]:
            mark = s.mark()
            key(s, name)
            self.assertEqual(s.lines(mark, 2), retune_lines(103.5), "after " + name)
            self.assertEqual(full_screen(s.x.display, s.wid), name == "f", "after " + name)
        self.assertNotIn("Error video mode", s.panel.output)
        s.wid = find_window(s.x.display)
        mark = s.mark()
        s.click(">")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.6) + ["RATO4="])

    def test_full_screen_on_a_screen_smaller_than_the_panel(self):
        # Classic SDL 1.2 has no full-screen mode for the panel here and falls back to the
        # window; sdl12-compat grants it.
        x = Xvfb(size="400x400x24")
        self.addCleanup(x.stop)
        sim = Sim("--silent")
        self.addCleanup(sim.stop)
        panel = Panel(sim.port, display=x.display)
        self.addCleanup(panel.kill)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        sim.wait_rx(STARTUP_LINES, timeout=15)
        xdotool(x.display, "mousemove", "--window", wid, "200", "200")
        for name in ["f", "m"] if COMPAT else ["f"]:
            with self.subTest(key=name, sdl=SDL_LIBRARY):
                mark = len(sim.rx_lines())
                xdotool(x.display, "key", name)
                sim.wait_rx(mark + 2, timeout=5)
                self.assertEqual(strip_polls(sim.rx_lines()[mark:])[:2], retune_lines(103.5), "repainted")
                if COMPAT:
                    self.assertEqual(full_screen(x.display, wid), name == "f")
                else:
                    self.assertTrue(panel.wait_output("Error video mode: ", timeout=5), panel.output)
                    self.assertFalse(full_screen(x.display, wid), "back in the window")
        if COMPAT:
            self.assertNotIn("Error video mode", panel.output)
        self.assertIsNone(panel.proc.poll(), "still running")
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
