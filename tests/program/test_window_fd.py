"""TOLVENAR_WINDOW_FD, the launcher's pipe for "the window is open": taken only when, at
the start, it names an inherited pipe other than the standard streams; whatever else it
names (a descriptor the panel opens later, a standard stream, a file, no number) is left
alone, and the panel runs in its window as it would without it."""

import fcntl
import os
import re
import tempfile
import unittest

import test_ports
from harness import STARTUP, Panel, Sim, Xvfb, find_window


class WindowFd(unittest.TestCase):
    def start(self, value, pass_fds=()):
        """The panel in a window on radio-sim with the variable set: its output, its port's
        settings before and after, the wire's lines."""
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = Sim()
        self.addCleanup(sim.stop)
        before = test_ports.cooked_fast(sim.port)
        env = {} if value is None else {"TOLVENAR_WINDOW_FD": value}
        panel = Panel(sim.port, display=x.display, env=env, pass_fds=pass_fds)
        self.addCleanup(panel.kill)
        self.assertIsNotNone(find_window(x.display), panel.output)
        lines = sim.wait_rx(len(STARTUP), timeout=20)
        self.assertEqual(lines[:len(STARTUP)], STARTUP, panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        self.assertEqual(test_ports.settings(sim.port), before, "the port was not given back as found")
        # The port's name is the run's own; the rest is the same in every case.
        return re.sub(re.escape(sim.port), "PORT", panel.output)

    def test_only_an_inherited_pipe_is_told_and_nothing_else_is_touched(self):
        plain = self.start(None)
        # (case, value, what the panel inherits at a number: "pipe", "file" or nothing)
        cases = [("the port's future number", "3", None),
                 ("the display connection's future number", "5", None),
                 ("standard input", "0", None),
                 ("standard output, a pipe", "1", None),
                 ("standard error, a pipe", "2", None),
                 ("a file, not a pipe", "3", "file"),
                 ("garbage", "3x", "pipe"),
                 ("empty", "", "pipe"),
                 ("negative", "-3", "pipe"),
                 ("too large", "99999999999999999999", "pipe"),
                 ("the launcher's pipe", "3", "pipe"),
                 ("a pipe at a high number", "40", "pipe")]
        for case, value, inherited in cases:
            with self.subTest(case):
                number = int(value) if re.fullmatch(r"\d+", value) and int(value) < 1000 else 3
                pass_fds, r, f = (), None, None
                if inherited == "pipe":
                    ends = os.pipe()
                    r, w = (fcntl.fcntl(end, fcntl.F_DUPFD_CLOEXEC, 200) for end in ends)
                    for end in ends:
                        os.close(end)
                    if w != number:
                        os.dup2(w, number, inheritable=True)
                        os.close(w)
                    pass_fds = (number,)
                elif inherited == "file":
                    f = tempfile.TemporaryFile()
                    os.dup2(f.fileno(), number, inheritable=True)
                    pass_fds = (number,)
                try:
                    out = self.start(value, pass_fds)
                finally:
                    for fd in pass_fds:
                        os.close(fd)
                self.assertEqual(out, plain)
                if r is not None:
                    os.set_blocking(r, False)
                    try:
                        told = os.read(r, 16)
                    except BlockingIOError:
                        told = b""
                    os.close(r)
                    self.assertEqual(told, b"1" if case in ("the launcher's pipe", "a pipe at a high number") else b"")
                if f is not None:
                    f.seek(0)
                    self.assertEqual(f.read(), b"", "the panel wrote into a file that is no pipe")
                    f.close()


if __name__ == "__main__":
    unittest.main()
