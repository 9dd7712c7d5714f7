"""One whole session of the real panel under valgrind memcheck: start-up, clicks, the
module's replies and EXIT. Any invalid read or write, use of an uninitialised value or
bad free makes valgrind end with status 99 instead of the program's 0. Leaks are not
counted: SDL and Xlib keep allocations to the end of the process, and ours are all
static. Skipped where valgrind is missing or the build is sanitized (the two cannot mix),
and on sdl12-compat: there memcheck reports reads past the end in the dynamic loader's
strncmp while SDL 2 is loaded, outside the panel's code."""

import os
import shutil
import tempfile
import time
import unittest

from harness import (SDL_LIBRARY, TOLVENAR, Panel, Sim, Xvfb, centre, click, find_window, needs_installed,
                     retune_lines)

VALGRIND = shutil.which("valgrind")
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")


def sanitized(path):
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


@needs_installed(VALGRIND is not None, "valgrind not installed")
@unittest.skipIf(sanitized(TOLVENAR), "sanitized build: no valgrind")
@unittest.skipIf(SDL_LIBRARY == "sdl12-compat", "sdl12-compat: memcheck flags the loader while it loads SDL 2")
class Memcheck(unittest.TestCase):
    def test_a_whole_session(self):
        work = tempfile.mkdtemp(prefix="tolvenar-valgrind-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        log = os.path.join(work, "memcheck.log")
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = Panel(argv=[VALGRIND, "--error-exitcode=99", "--errors-for-leak-kinds=none",
                            "--suppressions=" + SUPPRESSIONS, "--log-file=" + log, TOLVENAR, sim.port],
                      display=x.display)
        self.addCleanup(panel.kill)

        def report():
            with open(log) as f:
                return panel.output + f.read()[-4000:]

        # Under valgrind everything runs many times slower.
        wid = find_window(x.display, timeout=120)
        self.assertIsNotNone(wid, report())
        self.assertEqual(len(sim.wait_rx(12, timeout=120)), 12, report())
        for name in (">", "MUTE", "M2"):
            click(x.display, wid, *centre(name))
            time.sleep(2)
        # Replies to the polls and the tuning step's request came and were handled.
        self.assertTrue([t for t in sim.events() if t[1] == "TX" and t[2].startswith("RATO4")])
        click(x.display, wid, *centre("EXIT"))
        self.assertEqual(panel.wait_exit(120), 0, report())
        self.assertIn("END program...Stand-by\n", panel.output)
        lines = sim.rx_lines()
        self.assertIn(retune_lines(103.6)[1], lines, "the > click")
        self.assertEqual(lines[-2:], [retune_lines(96.2, muted=True)[0], "DATO4=80"], report())
        with open(log) as f:
            self.assertIn("ERROR SUMMARY: 0 errors", f.read())


if __name__ == "__main__":
    unittest.main()
