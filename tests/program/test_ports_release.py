"""Every port the panel opens is given back as it was found, whichever way the panel ends:
its line settings and its exclusive mode, after the orderly ends, after a start-up that
fails once the port is open (statuses 1 and 2), and after the signals that ask it to end
(its terminal closed, Ctrl-C, a kill), also while it is still searching. And the port never
takes the place of a standard stream, even where those cannot be reopened."""

import fcntl
import os
import shutil
import signal
import struct
import tempfile
import termios
import unittest

import test_ports
from harness import BUILD_DIR, STARTUP, STARTUP_LINES, Panel, Sim, can_unshare, require, search_panel

TIOCGEXCL = 0x80045440
ASSETS = ["modelo2.png", "modelo1.png", "seta.ttf"]


def state(port):
    """The port's line settings and whether it is in exclusive mode."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        exclusive = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0"))[0]
        return termios.tcgetattr(fd), exclusive
    finally:
        os.close(fd)


def cooked_fast(port):
    """Sets the port up as a terminal at 115200 baud would be; returns its state."""
    test_ports.cooked_fast(port)
    return state(port)


class NamedPort(unittest.TestCase):
    def assets_without(self, missing):
        folder = tempfile.mkdtemp(prefix="assets-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, folder, True)
        for name in ASSETS:
            if name != missing:
                shutil.copy(os.path.join(BUILD_DIR, name), folder)
        return folder

    def test_every_end_leaves_the_port_as_found(self):
        # (case, signal sent once the window is up or None, missing asset, environment, status)
        no_display = {"SDL_VIDEODRIVER": "x11", "DISPLAY": ""}
        cases = [
            ("window close", signal.SIGTERM, None, None, 0),
            ("terminal closed", signal.SIGHUP, None, None, 0),
            ("ctrl-c", signal.SIGINT, None, None, 0),
            ("picture missing", None, "modelo2.png", None, 1),
            ("font missing", None, "seta.ttf", None, 2),
            ("no display", None, None, no_display, 1),
        ]
        runs = []
        for name, sig, missing, env, status in cases:
            sim = Sim()
            self.addCleanup(sim.stop)
            before = cooked_fast(sim.port)
            cwd = self.assets_without(missing) if missing else None
            panel = Panel(sim.port, cwd=cwd, env=env)
            self.addCleanup(panel.kill)
            runs.append((name, sig, status, sim, before, panel))
        for name, sig, status, sim, before, panel in runs:
            with self.subTest(name):
                if sig is not None:
                    self.assertTrue(panel.wait_output("MODO WINDOWS\n"), panel.output)
                    self.assertTrue(sim.wait_rx(STARTUP_LINES, timeout=15))
                    panel.proc.send_signal(sig)
                self.assertEqual(panel.wait_exit(), status, panel.output)
                self.assertIn("YES %s\n" % sim.port, panel.output)
                self.assertEqual(state(sim.port), before)


class Search(unittest.TestCase):
    def test_a_close_request_during_the_search_ends_it_and_leaves_the_port_as_found(self):
        require(self, can_unshare(), "needs root and mount namespaces")
        runs = []
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            silent, module = Sim("--silent"), Sim()
            for sim in (silent, module):
                self.addCleanup(sim.stop)
            before = cooked_fast(silent.port)
            panel = search_panel(self, {"ttyUSB0": silent.port, "ttyUSB1": module.port})
            runs.append((sig, silent, module, before, panel))
        for sig, silent, module, before, panel in runs:
            with self.subTest(signal.Signals(sig).name):
                self.assertTrue(panel.wait_output("YES /dev/ttyUSB0\n"), panel.output)
                self.assertIsNotNone(silent.wait_line("RADIO1="), "the probe did not start")
                panel.proc.send_signal(sig)
                self.assertEqual(panel.wait_exit(), 0, panel.output)
                # It ended there: no more ports tried, no verdict on the search.
                self.assertTrue(panel.output.endswith("YES /dev/ttyUSB0\n"), panel.output)
                self.assertEqual(module.rx_lines(), [])
                self.assertEqual(state(silent.port), before)


class StandardStreams(unittest.TestCase):
    def test_with_the_standard_streams_closed_and_no_null_device_the_port_gets_no_message(self):
        require(self, can_unshare(), "needs root and mount namespaces")
        sim = Sim()
        self.addCleanup(sim.stop)
        # A minimal root: no /dev/null to reopen the streams onto.
        panel = search_panel(self, {"ttyUSB0": sim.port},
                             shell='rm /dev/null; exec "$@" >&- 2>&-')
        lines = sim.wait_rx(3 + STARTUP_LINES, timeout=30)
        self.assertEqual(lines[:3], ["", "", "RADIO1="])
        self.assertEqual(lines[3:3 + STARTUP_LINES], STARTUP)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
