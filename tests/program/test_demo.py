"""The module's emulator the panel carries, behind the port name "demo:": one session
clicked the same way on it and on radio-sim gives the same wire log (the built-in one
writes radio-sim's log format where TOLVENAR_DEMO_LOG says) and the same picture; the
panel opens no pseudo-terminal and starts nothing for it; names that only look like the
reserved one are port names as before."""

import os
import shutil
import tempfile
import time
import unittest

from harness import (BUILD_DIR, STARTUP_LINES, Image, Panel, Sim, Xvfb, centre, click, find_window,
                     screenshot, wait_until, window_origin, xdotool)

DEMO_PORT = "demo:"


class DemoLog:
    """The built-in emulator's wire log, read as Sim reads radio-sim's."""

    def __init__(self, path):
        self.log_path = path
        self._pos = 0
        self._events = []

    events = Sim.events
    rx = Sim.rx
    rx_lines = Sim.rx_lines


def without_later_polls(events):
    """(kind, text) of every event, the time stamps and the main loop's status polls after
    the first left out: a poll is due every 4 s of the clock, which the two runs do not
    share. A poll is its two requests, each followed by its answer."""
    out = [(kind, text) for _, kind, text in events]
    polls_seen = 0
    i = 0
    kept = []
    while i < len(out):
        quartet = out[i:i + 4]
        if (len(quartet) == 4 and quartet[0] == ("RX", "RATO4=") and quartet[1][0] == "TX"
                and quartet[2] == ("RX", "RATO3=") and quartet[3][0] == "TX"):
            polls_seen += 1
            if polls_seen > 1:
                i += 4
                continue
        kept.append(out[i])
        i += 1
    return kept


def panel_fds(pid):
    """Where each of the process's descriptors leads."""
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            found.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue
    return found


class SameSession(unittest.TestCase):
    def session(self, port, log, env=None):
        """Start-up, the first poll answered, a click on >| and its level reply, MUTE, then
        Escape: the wire log's events and the panel's last picture before Escape."""
        x = Xvfb()
        self.addCleanup(x.stop)
        panel = Panel(port, display=x.display, env=env)
        self.addCleanup(panel.kill)
        wid = find_window(x.display, timeout=20)
        self.assertIsNotNone(wid, panel.output)
        self.assertTrue(wait_until(lambda: len(log.rx()) >= STARTUP_LINES, 20), panel.output)

        def answered(after, request):
            events = log.events()[after:]
            for i in range(len(events) - 1):
                if events[i][1:] == ("RX", request) and events[i + 1][1] == "TX":
                    return True
            return False
        self.assertTrue(wait_until(lambda: answered(0, "RATO3="), 20), "the first poll went unanswered")
        mark = len(log.events())
        x_, y_ = centre(">|")
        click(x.display, wid, x_, y_)
        self.assertTrue(wait_until(lambda: answered(mark, "RATO4="), 20), ">| asked for no level")
        mark = len(log.events())
        x_, y_ = centre("MUTE")
        click(x.display, wid, x_, y_)
        self.assertTrue(wait_until(lambda: any(e[1:] == ("RX", "DATO1=177") for e in log.events()[mark:]), 20),
                        "MUTE sent no line")
        time.sleep(0.5)
        shot = Image(screenshot(x.display, os.path.join(self.tmp, "%s.png" % len(os.listdir(self.tmp)))),
                     window_origin(x.display, wid))
        picture = shot.region(0, 0, 450, 480)
        xdotool(x.display, "mousemove", "--window", wid, "300", "440", "sleep", "0.2", "keydown", "Escape")
        self.addCleanup(xdotool, x.display, "keyup", "Escape")
        self.assertEqual(panel.wait_exit(30), 0, panel.output)
        self.assertIn("Fin programa...Stand-by\n", panel.output)
        # The close is the last thing either emulator logs.
        wait_until(lambda: log.events() and log.events()[-1][1] == "CLOSE", 10)
        return log.events(), picture, panel.output

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvenar-demo-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_the_built_in_emulator_answers_as_radio_sim(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        on_sim, sim_picture, _ = self.session(sim.port, sim)
        path = os.path.join(self.tmp, "demo.log")
        on_demo, demo_picture, out = self.session(DEMO_PORT, DemoLog(path), env={"TOLVENAR_DEMO_LOG": path})
        self.assertIn("\nYES %s\n" % DEMO_PORT, out)
        # radio-sim's log begins with its boot's tuner write; the built-in one boots at the open.
        self.assertEqual(without_later_polls(on_demo), without_later_polls(on_sim))
        self.assertEqual(on_demo[-1][1], "CLOSE")
        self.assertTrue(demo_picture == sim_picture, "the two panels look different")

    def test_the_panel_opens_no_terminal_and_starts_nothing_for_it(self):
        path = os.path.join(self.tmp, "demo.log")
        log = DemoLog(path)
        x = Xvfb()
        self.addCleanup(x.stop)
        panel = Panel(DEMO_PORT, display=x.display, env={"TOLVENAR_DEMO_LOG": path})
        self.addCleanup(panel.kill)
        self.assertIsNotNone(find_window(x.display, timeout=20), panel.output)
        self.assertTrue(wait_until(lambda: len(log.rx()) >= STARTUP_LINES, 20), panel.output)
        fds = panel_fds(panel.proc.pid)
        self.assertEqual([f for f in fds if f.startswith("/dev/pts/") or f == "/dev/ptmx"], [], fds)
        with open("/proc/%d/task/%d/children" % (panel.proc.pid, panel.proc.pid)) as f:
            self.assertEqual(f.read().split(), [])
        panel.terminate()
        self.assertEqual(panel.wait_exit(30), 0, panel.output)


class Ctl(unittest.TestCase):
    """tolvenar-ctl takes the same name: each run meets the module as it boots, on the same band."""

    def test_the_companion_tool_scans_and_tunes_the_emulated_band(self):
        from test_ctl import STATIONS, ctl, keys
        status, out, err = ctl("status", DEMO_PORT)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(keys(out)["frequency"], "87.50")  # booted muted and in stand-by
        status, out, err = ctl("scan", DEMO_PORT)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out.splitlines(), STATIONS)
        status, out, err = ctl("tune", DEMO_PORT, "99.8")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(ctl("status", "Demo:")[0], 2)


# Names that only look like the reserved one: other case, a trailing space, a folder of that
# name, the name inside a path.
LOOK_ALIKES = ["Demo:", "DEMO:", "demo: ", " demo:", "demo", "demo:/", "./demo:", "demo::"]


class ReservedName(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="tolvenar-demo-name-")
        self.addCleanup(shutil.rmtree, self.cwd, True)
        # A folder named like the reserved port, and a file named like its look-alikes.
        os.mkdir(os.path.join(self.cwd, DEMO_PORT))
        with open(os.path.join(self.cwd, "Demo:"), "w"):
            pass
        # The pictures and the font, for the panel that gets as far as its window.
        for asset in ["modelo1.png", "modelo2.png", "seta.ttf"]:
            shutil.copy(os.path.join(BUILD_DIR, asset), self.cwd)

    def test_a_name_that_looks_like_it_is_a_port_name_as_before(self):
        for name in LOOK_ALIKES:
            with self.subTest(name=name):
                panel = Panel(name, cwd=self.cwd, env={"TOLVENAR_DEMO_LOG": os.path.join(self.cwd, "log")})
                self.addCleanup(panel.kill)
                self.assertEqual(panel.wait_exit(30), 0, panel.output)
                # Opened as a file (a folder fails at once, the plain file at its settings), never
                # as the emulator.
                self.assertIn("\n%s\n" % name, panel.output)
                self.assertTrue(panel.output.endswith("No RADIO.\n"), panel.output)
                self.assertNotIn("YES", panel.output)
                self.assertFalse(os.path.exists(os.path.join(self.cwd, "log")))

    def test_the_name_itself_is_the_emulator_whatever_the_folder_holds(self):
        # The folder "demo:" beside it is not looked at: the name opens the emulator.
        path = os.path.join(self.cwd, "log")
        panel = Panel(DEMO_PORT, cwd=self.cwd, env={"TOLVENAR_DEMO_LOG": path})
        self.addCleanup(panel.kill)
        self.assertTrue(panel.wait_output("MODO WINDOWS\n", 30), panel.output)
        self.assertIn("\nYES %s\n" % DEMO_PORT, panel.output)
        log = DemoLog(path)
        self.assertTrue(wait_until(lambda: "RADIO1=" in log.rx_lines(), 20), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(30), 0, panel.output)


if __name__ == "__main__":
    unittest.main()
