"""The far end of the line goes away while the panel runs (a module unplugged). Each drain
reports its failed read once, the loop does not spin, and every way out still ends the
program with status 0; the stand-by lines' failed writes print their message."""

import os
import re
import time
import unittest

from harness import SLOW, Session, wait_until, xdotool

READ_FAILED = "Error leyendo Bytes 0 \n"
WRITE_FAILED = "Error mandado Bytes 0   \n"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def leave_by_close(s):
    s.panel.terminate()
    return ""


def leave_by_escape(s):
    xdotool(s.x.display, "mousemove", "--window", s.wid, "300", "420")
    xdotool(s.x.display, "keydown", "Escape")
    s.panel.wait_exit()
    xdotool(s.x.display, "keyup", "Escape")
    return 2 * WRITE_FAILED + "Fin programa...Stand-by\n"


def leave_by_exit_button(s):
    s.click("EXIT")
    return 2 * WRITE_FAILED + "END program...Stand-by\n"


EXITS = [("window close", leave_by_close), ("Escape", leave_by_escape),
         ("EXIT", leave_by_exit_button)]


class HangUp(unittest.TestCase):
    def test_each_way_out_after_the_port_has_gone(self):
        for name, leave in EXITS:
            with self.subTest(name):
                self.run_scenario(name, leave)

    def run_scenario(self, name, leave):
        # Late enough that the start-up lines have all gone out.
        s = Session(self, "--hangup-after", str(int(5000 * SLOW)))
        self.assertTrue(wait_until(lambda: s.sim.kinds("HANGUP"), 10), "no hang-up")
        self.assertTrue(s.panel.wait_output(READ_FAILED, 5), s.panel.output)

        pid = s.panel.proc.pid
        t0, cpu0, n0 = time.monotonic(), cpu_seconds(pid), s.panel.output.count(READ_FAILED)
        time.sleep(3)
        t1, cpu1, n1 = time.monotonic(), cpu_seconds(pid), s.panel.output.count(READ_FAILED)
        elapsed_ms = (t1 - t0) * 1000
        share = (cpu1 - cpu0) / (t1 - t0)
        print("%s: %d read messages in %.0f ms, CPU %.1f%%" % (name, n1 - n0, elapsed_ms, 100 * share))
        self.assertGreaterEqual(n1 - n0, 1)
        self.assertLessEqual(n1 - n0, elapsed_ms / 200 + 1)
        self.assertLess(share, 0.5, "busy loop")

        tail = leave(s)
        self.assertEqual(s.panel.wait_exit(), 0, s.panel.output[-500:])
        out = s.panel.output
        self.assertTrue(out.endswith(tail), out[-300:])
        # Whatever else was printed is the failed reads and the polls' failed writes.
        after = out[out.index("MODO WINDOWS\n") + len("MODO WINDOWS\n"):len(out) - len(tail)]
        self.assertEqual(re.sub("(%s|%s)" % (re.escape(READ_FAILED), re.escape(WRITE_FAILED)), "", after), "")


if __name__ == "__main__":
    unittest.main()
