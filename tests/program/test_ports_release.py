"""Every port the panel opens is given back as it was found, whichever way the panel ends:
its line settings and its exclusive mode, after the orderly ends, after a start-up that
fails once the port is open (statuses 1 and 2), and after the signals that ask it to end
(its terminal closed, Ctrl-C, Ctrl-\\, a kill), also while it is still searching; a
close request before the module is woken ends the start-up with nothing more written; a
reader of its output that goes away ends nothing. And the port never takes the place of a
standard stream, even where those cannot be reopened."""

import fcntl
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import test_ports
from harness import (BUILD_DIR, SLOW, STARTUP, STARTUP_LINES, TOLVENAR, Panel, Sim, can_unshare, require,
                     search_panel, wait_until)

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
            ("ctrl-backslash", signal.SIGQUIT, None, None, 0),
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


    def test_a_reader_of_the_output_that_goes_away_ends_nothing(self):
        # As `tolvenar PORT | head -n 3`: the pipe closes after the third line, and the
        # panel's later messages fail quietly instead of ending it.
        sim = Sim()
        self.addCleanup(sim.stop)
        before = cooked_fast(sim.port)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        panel = subprocess.Popen([TOLVENAR, sim.port], cwd=BUILD_DIR, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: panel.poll() is None and (panel.kill(), panel.wait()))
        head = [panel.stdout.readline() for _ in range(3)]
        panel.stdout.close()
        self.assertEqual(head[2], (sim.port + "\n").encode(), head)
        # It goes on past its next messages (YES, MODO WINDOWS) to wake the module.
        self.assertEqual(sim.wait_rx(STARTUP_LINES, timeout=15), STARTUP)
        self.assertIsNone(panel.poll(), "the panel ended with its output's reader")
        panel.send_signal(signal.SIGTERM)
        self.assertEqual(panel.wait(20 * SLOW), 0)
        self.assertEqual(state(sim.port), before)


class Emulator(unittest.TestCase):
    def test_radio_sim_ends_on_each_close_request_and_removes_its_link(self):
        folder = tempfile.mkdtemp(prefix="sim-link-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, folder, True)
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                link = os.path.join(folder, "ttyUSB0")
                sim = Sim(link=link)
                self.addCleanup(sim.stop)
                self.assertEqual(os.readlink(link), sim.port)
                sim.proc.send_signal(sig)
                self.assertEqual(sim.proc.wait(10 * SLOW), 0)
                self.assertFalse(os.path.lexists(link), "the link outlived radio-sim")


class StartUp(unittest.TestCase):
    def test_a_close_request_before_the_wake_up_line_ends_the_start_up_at_once(self):
        # (point, the console text it follows, ms after it): the look and the display's
        # start (after the port's name), SDL's start, pictures and first repaint (after
        # YES), the pause before the wake-up line (after MODO WINDOWS).
        points = [("the look", None, 0), ("the display's start", "YES", 0), ("the first repaint", "YES", 60),
                  ("the wake-up pause", "MODO WINDOWS", 0), ("late in the wake-up pause", "MODO WINDOWS", 1200)]
        signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
        # What may leave before the wake-up line: the first repaint's retune.
        first_repaint = STARTUP[:STARTUP.index("RADIO1=")]

        def run(point, after, delay, sig):
            sim = Sim()
            self.addCleanup(sim.stop)
            before = cooked_fast(sim.port)
            panel = Panel(sim.port)
            self.addCleanup(panel.kill)
            mark = "%s\n" % (after or sim.port)
            ok = panel.wait_output(("YES %s\n" % sim.port) if after == "YES" else mark, timeout=20)
            time.sleep(delay / 1000.0)
            asked = time.monotonic()
            panel.proc.send_signal(sig)
            status = panel.wait_exit()
            took = time.monotonic() - asked
            return ok, status, took, panel.output, sim.rx_lines(), before, state(sim.port)

        for point, after, delay in points:
            results = {}
            threads = [threading.Thread(target=lambda sig=sig: results.__setitem__(sig, run(point, after, delay, sig)))
                       for sig in signals]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for sig in signals:
                with self.subTest(point=point, signal=signal.Signals(sig).name):
                    ok, status, took, output, wire, before, after_state = results[sig]
                    self.assertTrue(ok, output)
                    self.assertEqual(status, 0, output)
                    self.assertNotIn("RADIO1=", wire, "the module was woken after the close request")
                    self.assertEqual(wire, first_repaint[:len(wire)], wire)
                    self.assertEqual(after_state, before)
                    # The common shutdown's pause, and no more than a moment besides.
                    self.assertLess(took, 1.0 + 2.0 * SLOW, output)


class Search(unittest.TestCase):
    def test_a_close_request_during_the_search_ends_it_and_leaves_the_port_as_found(self):
        require(self, can_unshare(), "needs root and mount namespaces")

        def run(sig):
            silent, module = Sim("--silent"), Sim()
            for sim in (silent, module):
                self.addCleanup(sim.stop)
            before = cooked_fast(silent.port)
            panel = search_panel(self, {"ttyUSB0": silent.port, "ttyUSB1": module.port})
            # Each panel is asked while its own probe of the silent port is on: one asked
            # only after the others had ended could have given up on that port by then.
            opened = panel.wait_output("YES /dev/ttyUSB0\n")
            probed = silent.wait_line("RADIO1=") is not None
            panel.proc.send_signal(sig)
            status = panel.wait_exit()
            return opened, probed, status, panel.output, module.rx_lines(), before, state(silent.port)

        signals = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)
        results = {}
        threads = [threading.Thread(target=lambda sig=sig: results.__setitem__(sig, run(sig))) for sig in signals]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for sig in signals:
            with self.subTest(signal.Signals(sig).name):
                opened, probed, status, output, module_wire, before, after = results[sig]
                self.assertTrue(opened, output)
                self.assertTrue(probed, "the probe did not start")
                self.assertEqual(status, 0, output)
                # It ended there: no more ports tried, no verdict on the search.
                self.assertTrue(output.endswith("YES /dev/ttyUSB0\n"), output)
                self.assertEqual(module_wire, [])
                self.assertEqual(after, before)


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
