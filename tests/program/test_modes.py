"""Full screen (f) and window (m): each key sets the mode again and repaints, which retunes."""

import time
import unittest

from harness import (STARTUP_LINES, Panel, Sim, Xvfb, find_window,
                     retune_lines, Session, strip_polls, xdotool)


def key(s, name):
    xdotool(s.x.display, "mousemove", "--window", s.wid, "300", "440")
    time.sleep(0.05)
    xdotool(s.x.display, "key", name)


class Modes(unittest.TestCase):
    def test_f_and_m_repaint_and_retune_and_the_panel_still_works(self):
        s = Session(self, "--silent")
        for name in ["f", "f", "m", "m"]:
            mark = s.mark()
            key(s, name)
            self.assertEqual(s.lines(mark, 2), retune_lines(103.5), "after " + name)
        self.assertNotIn("Error video mode", s.panel.output)
        s.wid = find_window(s.x.display)
        mark = s.mark()
        s.click(">")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.6) + ["RATO4="])

    def test_full_screen_that_cannot_be_had_falls_back_to_the_window(self):
        # A screen smaller than the panel has no full-screen mode for it.
        x = Xvfb(size="400x400x24")
        self.addCleanup(x.stop)
        sim = Sim("--silent")
        self.addCleanup(sim.stop)
        panel = Panel(sim.port, display=x.display)
        self.addCleanup(panel.kill)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        sim.wait_rx(STARTUP_LINES, timeout=15)
        mark = len(sim.rx_lines())
        xdotool(x.display, "mousemove", "--window", wid, "200", "200")
        xdotool(x.display, "key", "f")
        self.assertTrue(panel.wait_output("Error video mode: ", timeout=5), panel.output)
        sim.wait_rx(mark + 2, timeout=5)
        self.assertEqual(strip_polls(sim.rx_lines()[mark:])[:2], retune_lines(103.5), "repainted")
        self.assertIsNone(panel.proc.poll(), "still running")
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
