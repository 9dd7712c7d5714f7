"""One whole session of the real panel under valgrind memcheck: start-up, clicks, the
module's replies and EXIT; and the start-up's look for other holders of the port through a
/proc of thousands of processes. Any invalid read or write, use of an uninitialised value or
bad free makes valgrind end with status 99 instead of the program's 0. Leaks are not
counted: SDL and Xlib keep allocations to the end of the process, and ours are all
static. Skipped where valgrind is missing or the build is sanitized (the two cannot mix),
and on sdl12-compat: there memcheck reports reads past the end in the dynamic loader's
strncmp while SDL 2 is loaded, outside the panel's code."""

import os
import shutil
import signal
import tempfile
import time
import unittest

from harness import (SDL_LIBRARY, STARTUP_LINES, TOLVENAR, Panel, Sim, Xvfb, can_unshare, centre, children, click,
                     find_window, needs_installed, require, retune_lines, wait_until)

VALGRIND = shutil.which("valgrind")
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")
# /proc is listed 32 KiB at a time; this many names of up to four digits fill more than
# two such reads, so some read ends with a short name right at the buffer's end.
PROCESSES = 3000
# In a PID namespace of its own with a /proc of its own: that many idle processes, then
# the command given, as the namespace's first process.
CROWDED = 'i=0; while [ $i -lt %d ]; do sleep 600 & i=$((i+1)); done; exec "$@"' % PROCESSES


def sanitized(path):
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


@needs_installed(VALGRIND is not None, "valgrind not installed")
@unittest.skipIf(sanitized(TOLVENAR), "sanitized build: no valgrind")
@unittest.skipIf(SDL_LIBRARY == "sdl12-compat", "sdl12-compat: memcheck flags the loader while it loads SDL 2")
class Memcheck(unittest.TestCase):
    def memcheck(self, port):
        """The panel's command line under memcheck, and what to say when it fails: the
        panel's output and the end of memcheck's log."""
        work = tempfile.mkdtemp(prefix="tolvenar-valgrind-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        log = os.path.join(work, "memcheck.log")
        argv = [VALGRIND, "--error-exitcode=99", "--errors-for-leak-kinds=none",
                "--suppressions=" + SUPPRESSIONS, "--log-file=" + log, TOLVENAR, port]

        def report(panel):
            with open(log) as f:
                return panel.output + f.read()[-4000:]
        return argv, report

    def test_a_whole_session(self):
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = Sim()
        self.addCleanup(sim.stop)
        argv, report = self.memcheck(sim.port)
        panel = Panel(argv=argv, display=x.display)
        self.addCleanup(panel.kill)

        # Under valgrind everything runs many times slower.
        wid = find_window(x.display, timeout=120)
        self.assertIsNotNone(wid, report(panel))
        self.assertEqual(len(sim.wait_rx(STARTUP_LINES, timeout=120)), STARTUP_LINES, report(panel))
        for name in (">", "MUTE", "M2"):
            click(x.display, wid, *centre(name))
            time.sleep(2)
        # Replies to the polls and the tuning step's request came and were handled.
        self.assertTrue([t for t in sim.events() if t[1] == "TX" and t[2].startswith("RATO4")])
        click(x.display, wid, *centre("EXIT"))
        self.assertEqual(panel.wait_exit(120), 0, report(panel))
        self.assertIn("END program...Stand-by\n", panel.output)
        lines = sim.rx_lines()
        self.assertIn(retune_lines(103.6)[1], lines, "the > click")
        self.assertEqual(lines[-2:], [retune_lines(96.2, muted=True)[0], "DATO4=80"], report(panel))
        self.assertIn("ERROR SUMMARY: 0 errors", report(panel))

    def test_the_look_through_thousands_of_processes(self):
        require(self, can_unshare(), "needs root and namespaces")
        sim = Sim()
        self.addCleanup(sim.stop)
        argv, report = self.memcheck(sim.port)
        # unshare ignores SIGTERM while its program runs, and kills it when it dies.
        panel = Panel(argv=["unshare", "--pid", "--kill-child", "--mount-proc", "sh", "-c", CROWDED, "sh", *argv])
        self.addCleanup(panel.kill)
        # Under memcheck the look may run out of its second before it has seen every
        # process: then it cannot tell, and the port is refused; either way it has read
        # through most of them.
        taken = "YES %s\n" % sim.port
        self.assertTrue(wait_until(lambda: taken in panel.output or "No RADIO.\n" in panel.output, 120),
                        report(panel))
        if taken in panel.output:
            for pid in children(panel.proc.pid):
                os.kill(pid, signal.SIGTERM)
        else:
            self.assertIn("%s: cannot tell whether another program uses it: looking through" % sim.port, panel.output)
        self.assertEqual(panel.wait_exit(120), 0, report(panel))
        self.assertIn("ERROR SUMMARY: 0 errors", report(panel))


if __name__ == "__main__":
    unittest.main()
