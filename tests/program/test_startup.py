"""Start-up, polling and the three ways out, with the real panel against radio-sim."""

import time
import unittest

from harness import STARTUP, Panel, Sim, Xvfb, find_window, wait_until, xdotool

SLACK_MS = 20  # the emulator stamps a line when it reads it, a little after it left (more so on a loaded machine)


class StartUp(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.stop)

    def test_lines_in_order_with_the_required_pauses_then_polls(self):
        panel = Panel(self.sim.port)
        self.addCleanup(panel.kill)
        lines = self.sim.wait_rx(len(STARTUP))
        self.assertEqual(lines[:len(STARTUP)], STARTUP)
        times = [t for t, _ in self.sim.rx()]
        gaps = [b - a for a, b in zip(times, times[1:len(STARTUP)])]
        self.assertGreaterEqual(min(gaps), 80 - SLACK_MS, gaps)
        # The wake-up waits 1500 ms after the purge, which follows the first repaint.
        self.assertGreaterEqual(times[2] - times[1], 1500 + 80 - SLACK_MS)

        # The next poll pair comes no sooner than 4000 ms after the first.
        second = self.sim.wait_line("RATO4=", timeout=8, after=len(STARTUP))
        self.assertIsNotNone(second, self.sim.rx_lines())
        rx = self.sim.rx()
        self.assertGreaterEqual(rx[second][0] - rx[len(STARTUP) - 2][0], 4000 - SLACK_MS)
        self.assertEqual(self.sim.wait_rx(second + 2)[second + 1], "RATO3=")

        out = panel.output
        for text in ["Tolvenar\n", self.sim.port + "\n", "YES " + self.sim.port + "\n", "MODO WINDOWS\n"]:
            self.assertIn(text, out)
        self.assertLess(out.index("YES "), out.index("MODO WINDOWS"))

    def test_window_close_exits_without_stand_by(self):
        panel = Panel(self.sim.port)
        self.addCleanup(panel.kill)
        self.sim.wait_rx(len(STARTUP))
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)
        lines = self.sim.rx_lines()
        self.assertNotIn("DATO4=80", lines)
        self.assertNotIn("Stand-by", panel.output)
        self.assertTrue(wait_until(lambda: self.sim.kinds("CLOSE"), 3))


class Escape(unittest.TestCase):
    def test_escape_held_puts_the_tuner_in_stand_by_and_exits(self):
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = Panel(sim.port, display=x.display)
        self.addCleanup(panel.kill)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        sim.wait_rx(len(STARTUP))
        xdotool(x.display, "mousemove", "--window", wid, "300", "420")
        xdotool(x.display, "keydown", "Escape")
        status = panel.wait_exit()
        xdotool(x.display, "keyup", "Escape")
        self.assertEqual(status, 0, panel.output)
        self.assertIn("Fin programa...Stand-by\n", panel.output)
        rx = sim.rx()
        lines = [text for _, text in rx]
        self.assertEqual(lines[-2:], ["DATO1=177", "DATO4=80"])
        closes = sim.kinds("CLOSE")
        self.assertTrue(closes)
        # The port is closed only after SDL's shutdown and the 1000 ms pause.
        self.assertGreaterEqual(closes[-1] - rx[-1][0], 80 + 1000 - SLACK_MS)


class NoPort(unittest.TestCase):
    def test_a_port_that_cannot_be_opened(self):
        panel = Panel("/nonexistent/tty")
        self.assertEqual(panel.wait_exit(), 0)
        out = panel.output
        self.assertTrue(out.endswith("/nonexistent/tty\nNo RADIO.\n"), out)
        self.assertNotIn("MODO WINDOWS", out)
        self.assertNotIn("Radio no found", out)


if __name__ == "__main__":
    unittest.main()
