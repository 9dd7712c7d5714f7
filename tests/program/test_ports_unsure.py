"""A port nobody can tell is free is not taken: when the look for other holders cannot
finish (out of time among a crowd of processes on a slow machine), the port is refused with a line on
standard error that says why and what to do, whether another program holds it or not;
and with too few descriptors allowed the panel ends before it opens any port."""

import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

import test_ports
from test_manpages import failing
from harness import BUILD_DIR, TOLVENAR, Panel, Sim, can_unshare, children, require

CROWD = os.environ.get("CROWD_BIN", os.path.join(BUILD_DIR, "tests/program/crowd"))
CANNOT_TELL = ": cannot tell whether another program uses it: "
TOO_FEW = "Too few open files allowed (ulimit -n %d): the panel needs 16; raise the limit and start it again\n"

# A plain holder (no lock, no exclusive mode) that says when it has the port and keeps
# it until its standard input closes.
PLAIN_HOLDER = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
print("holding", flush=True)
sys.stdin.read()
"""


class Crowd:
    """A PID namespace with a /proc of its own holding `processes` processes of
    `descriptors` descriptors each (the crowd helper), so that the crowd slows only the
    programs run in it, through run()."""

    def __init__(self, test, processes, descriptors):
        require(test, can_unshare() and os.path.exists(CROWD), "needs root, unshare and the crowd helper")
        self.proc = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", CROWD, str(processes),
                                      str(descriptors), "120"], stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        test.assertEqual(self.proc.stdout.readline().strip(), "ready", "the crowd did not start")
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            self.first = int(f.read().split()[0])

    def run(self, argv):
        # Entering a mount namespace also moves to its root: in a chroot, the namespace's
        # first process's root is the one that holds these paths.
        return ["nsenter", "-t", str(self.first), "-p", "-m", "--root", "--wd=" + BUILD_DIR, "--", *argv]

    def stop(self):
        try:
            os.kill(self.first, signal.SIGKILL)  # the namespace's first process takes all with it
        except ProcessLookupError:
            pass
        # A tracer's held-back calls take a while to be let go of.
        self.proc.wait(60)
        self.proc.stdout.close()


class SlowLook(unittest.TestCase):
    def test_a_look_that_reads_on_is_waited_for_up_to_its_bound(self):
        require(self, shutil.which("strace") is not None, "needs strace")
        # The panel's machine is made slow: each descriptor's link read in the look for
        # other holders is held back, among a small crowd (40 x 10: at most three threads
        # share the look, whatever the machine). (case, delay of each read, a plain holder,
        # what ends standard error's lines before "No RADIO." or "YES"). 10 ms: the look
        # takes seconds but reads on, is waited for, says so, and finds the port free or
        # held; 100 ms: it reads on past its 10 s bound.
        notice = "still looking for another program that uses it ("
        cases = [("a slow look at a free port", 10000, False, None),
                 ("a slow look at a held port", 10000, True, "held"),
                 ("a look past its bound", 100000, False, "looking through every program's open files took "
                  "over 10 seconds; close any program that uses it and name the port again\n")]
        # LeakSanitizer cannot run under a tracer; the sanitized build's other checks can.
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        for case, delay_us, held, then in cases:
            with self.subTest(case):
                crowd = Crowd(self, 40, 10)
                sim = Sim()
                self.addCleanup(sim.stop)
                before = test_ports.cooked_fast(sim.port)
                holder = None
                if held:
                    holder = subprocess.Popen(crowd.run([sys.executable, "-c", PLAIN_HOLDER, sim.port]),
                                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                    self.addCleanup(holder.wait, 10)
                    self.addCleanup(holder.stdin.close)
                    self.assertEqual(holder.stdout.readline().strip(), "holding")
                slow = ["strace", "-f", "-o", "/dev/null", "-e", "trace=readlinkat", "-e",
                        "inject=readlinkat:delay_exit=%d" % delay_us]
                panel = Panel(argv=crowd.run([*slow, TOLVENAR, sim.port]), env=env)
                self.addCleanup(panel.kill)
                if then is None:
                    self.assertTrue(panel.wait_output("YES %s\n" % sim.port, timeout=30), panel.output)
                    self.assertIn("%s\n%s: %s" % (sim.port, sim.port, notice), panel.output)
                    self.assertNotIn(CANNOT_TELL, panel.output)
                    self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20), panel.output)
                    # The panel itself asked to close (nsenter, then strace, then the panel).
                    program = children(children(panel.proc.pid)[0])[0]
                    os.kill(program, signal.SIGTERM)
                    self.assertEqual(panel.wait_exit(), 0, panel.output)
                else:
                    self.assertEqual(panel.wait_exit(timeout=40), 0, panel.output)
                    out = panel.output
                    self.assertIn("%s\n%s: %s" % (sim.port, sim.port, notice), out)
                    notice_tail = "waiting at most 10 seconds"
                    if then == "held":
                        # nsenter's pid namespace: the holder is the process nsenter started.
                        self.assertRegex(out, r"%s: skipped: held by python3 \(pid \d+\)\nNo RADIO.\n$"
                                         % re.escape(sim.port))
                    else:
                        # (strace may add its own lines after.)
                        self.assertIn("%s\n%s%s%sNo RADIO.\n" % (notice_tail, sim.port, CANNOT_TELL, then), out)
                    self.assertEqual(sim.rx_lines(), [], "the panel wrote to a port it could not tell was free")
                self.assertEqual(test_ports.settings(sim.port), before, "the panel changed the port's settings")
                crowd.stop()


class ProcessesEnding(unittest.TestCase):
    def test_a_process_that_ends_during_the_look_does_not_make_it_unsure(self):
        # Every other process seems to end between the opening of its descriptor folder and
        # the listing of it (tests/program/fail_calls.c), as a short-lived one on a busy
        # machine does now and then: the look sees it gone, and the free port is taken.
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = Panel(sim.port, env=failing("fdopendir-ended"))
        self.addCleanup(panel.kill)
        self.assertTrue(panel.wait_output("YES %s\n" % sim.port), panel.output)
        self.assertNotIn(CANNOT_TELL, panel.output)
        self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)


class FewDescriptors(unittest.TestCase):
    def test_too_few_descriptors_end_the_panel_before_any_port_is_opened(self):
        # (limit, a plain holder, what follows the port's name): below what the panel
        # needs it ends with status 1 before the port is opened (below 4 not even its
        # libraries load); at and above it a held port is refused as held and a free one
        # is taken.
        cases = [(4, False, None), (5, True, None), (8, True, None), (12, False, None), (15, True, None),
                 (16, True, "No RADIO.\n"), (16, False, "YES"), (20, True, "No RADIO.\n"), (32, False, "YES")]
        for limit, held, then in cases:
            with self.subTest(limit=limit, held=held):
                sim = Sim()
                self.addCleanup(sim.stop)
                before = test_ports.cooked_fast(sim.port)
                if held:
                    holder = subprocess.Popen([sys.executable, "-c", PLAIN_HOLDER, sim.port],
                                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                    self.addCleanup(holder.wait, 10)
                    self.addCleanup(holder.stdin.close)
                    self.assertEqual(holder.stdout.readline().strip(), "holding")
                panel = Panel(argv=["prlimit", "--nofile=%d:%d" % (limit, limit), TOLVENAR, sim.port])
                self.addCleanup(panel.kill)
                if then == "YES":
                    self.assertTrue(panel.wait_output("YES %s\n" % sim.port), panel.output)
                    self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20), panel.output)
                    panel.terminate()
                    self.assertEqual(panel.wait_exit(), 0, panel.output)
                    self.assertEqual(test_ports.settings(sim.port), before)
                    continue
                status = panel.wait_exit()
                if then is None:
                    self.assertEqual(status, 1, panel.output)
                    self.assertTrue(panel.output.endswith("%s\n%s" % (TOLVENAR, TOO_FEW % limit)), panel.output)
                else:
                    self.assertEqual(status, 0, panel.output)
                    named = "%s: skipped: held by python3 (pid %d)\n" % (sim.port, holder.pid)
                    self.assertTrue(panel.output.endswith("%s\n%s%s" % (sim.port, named, then)), panel.output)
                self.assertEqual(sim.rx_lines(), [], "the panel wrote to the port")
                self.assertEqual(test_ports.settings(sim.port), before, "the panel changed the port's settings")


if __name__ == "__main__":
    unittest.main()
