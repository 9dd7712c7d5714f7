"""Where the panel's console is not what a terminal gives it: standard streams closed by
whoever started it, and no display at all. Console text never reaches the radio, and a
panel nobody can see does not wake the module."""

import os
import re
import unittest

from harness import SDL_LIBRARY, STARTUP_LINES, TOLVENAR, WRAPPER, Panel, Sim, can_unshare, search_panel

# The driver SDL falls back to with no display: text in the console on classic SDL 1.2,
# an in-memory one on sdl12-compat (SDL 2 has no text-mode drivers).
FALLBACK_DRIVER = "offscreen" if SDL_LIBRARY == "sdl12-compat" else "caca"

PROTOCOL = re.compile(r"^(RADIO1=|DATO[1-5]=\d{1,3}|RATO[34]=)$")
CLOSED = {"stdout closed": ">&-", "stderr closed": "2>&-", "both closed": ">&- 2>&-"}


class ClosedStreams(unittest.TestCase):
    def check_wire(self, sim, panel, searched=False):
        self.assertTrue(len(sim.wait_rx(STARTUP_LINES, timeout=20)) >= STARTUP_LINES, sim.rx_lines())
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)
        lines = sim.rx_lines()
        if searched:
            # The search's probe: two empty lines before its wake-up line.
            self.assertEqual(lines[:3], ["", "", "RADIO1="])
            lines = lines[3:]
        self.assertEqual([line for line in lines if not PROTOCOL.match(line)], [],
                         "console text on the serial line")

    def test_named_port(self):
        runs = []
        for name, redirect in CLOSED.items():
            sim = Sim()
            self.addCleanup(sim.stop)
            panel = Panel(argv=["sh", "-c", 'exec "$@" ' + redirect, "sh", *WRAPPER, TOLVENAR, sim.port])
            self.addCleanup(panel.kill)
            runs.append((name, sim, panel))
        for name, sim, panel in runs:
            with self.subTest(name):
                self.check_wire(sim, panel)

    @unittest.skipUnless(can_unshare(), "needs root and mount namespaces")
    def test_through_the_search(self):
        runs = []
        for name, redirect in CLOSED.items():
            sim = Sim()
            self.addCleanup(sim.stop)
            panel = search_panel(self, {"ttyACM0": sim.port}, shell='exec "$@" ' + redirect)
            runs.append((name, sim, panel))
        for name, sim, panel in runs:
            with self.subTest(name):
                self.check_wire(sim, panel, searched=True)


class NoDisplay(unittest.TestCase):
    def run_panel(self, *env):
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = Panel(argv=["env", "-u", "SDL_VIDEODRIVER", "-u", "DISPLAY", *env, *WRAPPER, TOLVENAR, sim.port])
        self.addCleanup(panel.kill)
        return sim, panel

    # A frame buffer console is a real display SDL would take before its text-mode drivers.
    @unittest.skipIf(os.path.exists("/dev/fb0"), "a frame buffer console is a display")
    def test_no_display_is_a_failed_start(self):
        runs = [("DISPLAY unset",) + self.run_panel(),
                ("DISPLAY unreachable",) + self.run_panel("DISPLAY=:9999")]
        for name, sim, panel in runs:
            with self.subTest(name):
                self.assertEqual(panel.wait_exit(), 1, panel.output)
                self.assertNotIn("MODO WINDOWS", panel.output)
                self.assertEqual(sim.rx_lines(), [], "the module was woken with no panel to see")

    def test_a_fallback_driver_the_user_names_is_used(self):
        sim, panel = self.run_panel("SDL_VIDEODRIVER=" + FALLBACK_DRIVER)
        self.assertTrue(len(sim.wait_rx(STARTUP_LINES, timeout=20)) >= STARTUP_LINES, panel.output[-300:])
        self.assertIn("MODO WINDOWS", panel.output)
        # How it then ends is up to that driver's terminal library, which takes SIGTERM itself.


if __name__ == "__main__":
    unittest.main()
