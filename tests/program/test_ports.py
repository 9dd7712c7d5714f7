"""Ports other programs use, and the line settings the panel leaves behind: a port held
by another process is neither opened, written nor reconfigured, by name or in the search,
and every port the panel opened is closed with the settings it had before."""

import os
import subprocess
import sys
import termios
import unittest

from harness import STARTUP_LINES, Panel, Picocom, Sim, can_unshare, search_panel

# Another program on the port: it sets the line up as a terminal program would (115200
# baud, canonical mode, echo), holds it the given way, and reports the settings it finds
# once more when told to let go (its standard input closes).
HOLDER = r"""
import ctypes, fcntl, os, sys, termios
port, kind = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3:
    ctypes.CDLL(None).prctl(15, bytes.fromhex(sys.argv[3]), 0, 0, 0)  # PR_SET_NAME
fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
attrs = termios.tcgetattr(fd)
attrs[3] |= termios.ICANON | termios.ECHO
attrs[4] = attrs[5] = termios.B115200
termios.tcsetattr(fd, termios.TCSANOW, attrs)
if kind == "flock":
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
elif kind == "tiocexcl":
    fcntl.ioctl(fd, termios.TIOCEXCL)
print(repr(termios.tcgetattr(fd)), flush=True)
sys.stdin.read()
print(repr(termios.tcgetattr(fd)), flush=True)
"""


class Holder:
    def __init__(self, test, port, kind="plain", name=None):
        """name: the program's name the holder gives itself (bytes)."""
        self.proc = subprocess.Popen([sys.executable, "-c", HOLDER, port, kind, *([name.hex()] if name else [])],
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.let_go)
        self.before = self.proc.stdout.readline().strip()
        if not self.before:
            raise RuntimeError("the holder could not take " + port)

    def let_go(self):
        """Ends the holder; the settings it found on the port at the end."""
        if self.proc.poll() is not None:
            return None
        out, _ = self.proc.communicate(input="", timeout=10)
        return out.strip()


def settings(port):
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def cooked_fast(port):
    """Sets the port up as a terminal at 115200 baud would be; returns its settings."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[3] |= termios.ICANON | termios.ECHO
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


class HeldPorts(unittest.TestCase):
    def test_a_held_port_by_name_is_left_alone(self):
        runs = []
        for kind in ("plain", "flock", "tiocexcl"):
            sim = Sim()
            self.addCleanup(sim.stop)
            holder = Holder(self, sim.port, kind)
            panel = Panel(sim.port)
            self.addCleanup(panel.kill)
            runs.append((kind, sim, holder, panel))
        for kind, sim, holder, panel in runs:
            with self.subTest(kind):
                self.assertEqual(panel.wait_exit(), 0, panel.output)
                # Standard output as ever; the holder named on standard error between.
                self.assertTrue(panel.output.endswith("%s\n%s: skipped: held by python3 (pid %d)\nNo RADIO.\n"
                                                      % (sim.port, sim.port, holder.proc.pid)), panel.output)
                self.assertNotIn("YES", panel.output)
                self.assertEqual(sim.rx_lines(), [], "the panel wrote to a port another program holds")
                self.assertEqual(holder.let_go(), holder.before, "the panel changed the holder's settings")

    def test_a_holders_name_reaches_standard_error_escaped(self):
        # A process names itself: terminal escapes, a carriage return, a fake field.
        for name, shown in [(b"\x1b[2J\x1b[H", r"\x1b[2J\x1b[H"), (b"x\r/dev/tty\\", r"x\x0d/dev/tty\x5c"),
                            (b"a (pid 1)", r"a\x20(pid\x201)"), (b"caf\xc3\xa9", r"caf\xc3\xa9")]:
            with self.subTest(name=name):
                sim = Sim()
                self.addCleanup(sim.stop)
                holder = Holder(self, sim.port, "flock", name)
                panel = Panel(sim.port, apart=True)
                self.addCleanup(panel.kill)
                self.assertEqual(panel.wait_exit(), 0, panel.errors)
                self.assertEqual(panel.errors, "%s: skipped: held by %s (pid %d)\n" % (sim.port, shown, holder.proc.pid))
                self.assertTrue(panel.output.endswith("%s\nNo RADIO.\n" % sim.port), panel.output)

    def test_a_port_picocom_holds_is_named_by_name_and_in_the_search(self):
        held, module = Sim(), Sim()
        for sim in (held, module):
            self.addCleanup(sim.stop)
        monitor = Picocom(self, held.port)
        named = Panel(held.port, apart=True)
        self.addCleanup(named.kill)
        self.assertEqual(named.wait_exit(), 0, named.errors)
        self.assertTrue(named.output.endswith("%s\nNo RADIO.\n" % held.port), named.output)
        self.assertEqual(named.errors, "%s: skipped: held by picocom (pid %d)\n" % (held.port, monitor.proc.pid))
        if can_unshare():
            panel = search_panel(self, {"ttyUSB0": held.port, "ttyUSB1": module.port})
            self.assertTrue(panel.wait_output("MODO WINDOWS\n", timeout=30), panel.output)
            self.assertIn("/dev/ttyUSB0: skipped: held by picocom (pid %d)\nYES /dev/ttyUSB1\n" % monitor.proc.pid,
                          panel.output)
            panel.terminate()
            self.assertEqual(panel.wait_exit(), 0, panel.output)
        self.assertEqual(held.rx_lines(), [], "written to a port picocom holds")
        self.assertIsNone(monitor.proc.poll(), "picocom lost its port")

    def test_a_named_port_is_closed_with_its_settings(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        before = cooked_fast(sim.port)
        panel = Panel(sim.port)
        self.addCleanup(panel.kill)
        self.assertTrue(sim.wait_rx(STARTUP_LINES, timeout=15))
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        after = settings(sim.port)
        self.assertEqual(after[4:6], [termios.B115200, termios.B115200], "speed")
        self.assertTrue(after[3] & termios.ICANON and after[3] & termios.ECHO, "canonical mode, echo")
        self.assertEqual(after, before)

    @unittest.skipUnless(can_unshare(), "needs root and mount namespaces")
    def test_the_search_skips_a_held_port_and_leaves_every_probe_as_found(self):
        held, silent, module = Sim(), Sim("--silent"), Sim()
        for sim in (held, silent, module):
            self.addCleanup(sim.stop)
        holder = Holder(self, held.port)
        silent_before = cooked_fast(silent.port)
        module_before = cooked_fast(module.port)
        panel = search_panel(self, {"ttyUSB0": held.port, "ttyUSB1": silent.port, "ttyUSB2": module.port})
        self.assertTrue(panel.wait_output("MODO WINDOWS\n", timeout=30), panel.output)
        self.assertEqual(panel.output.split("\n")[2:7],
                         ["/dev/ttyUSB0: skipped: held by python3 (pid %d)" % holder.proc.pid,
                          "YES /dev/ttyUSB1", "YES /dev/ttyUSB2", "Radio found at /dev/ttyUSB2",
                          "YES /dev/ttyUSB2"])
        self.assertEqual(silent.rx_lines(), ["", "", "RADIO1="])
        self.assertEqual(settings(silent.port), silent_before, "the probe left the silent port changed")
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        self.assertEqual(settings(module.port), module_before)
        self.assertEqual(held.rx_lines(), [], "the search wrote to a port another program holds")
        self.assertEqual(holder.let_go(), holder.before, "the search reconfigured a held port")


if __name__ == "__main__":
    unittest.main()
