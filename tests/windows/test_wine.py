"""The Windows program, tolvenar.exe, under Wine against radio-sim on a COM port that is a
pseudo-terminal: start-up, the search over the Windows port names, clicks, polls, Escape,
missing assets, the console, what the window shows, and the installer.
Wine cannot show exclusive access or a hang-up seen by ReadFile, so no test claims those."""

import fcntl
import glob
import os
import pty
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import re
import time
import unittest
import zipfile
from xml.etree import ElementTree

import wine
from wine import harness
from harness import STARTUP, Xvfb, centre, retune_lines, wait_until, xdotool

SLACK_MS = 20  # the emulator stamps a line when it reads it
ASSETS = ["modelo1.png", "modelo2.png", "seta.ttf"]
with open(os.path.join(wine.ROOT, "CMakeLists.txt"), encoding="utf-8") as _f:
    PROJECT_VERSION = re.search(r"project\(tolvenar VERSION ([0-9.]+)", _f.read()).group(1)


def setUpModule():
    wine.prepare()


def tearDownModule():
    wine.finish()


def expect_console(test, out, *lines):
    """The console: the banner, the program's own path, then exactly these lines."""
    got = out.split("\n")
    test.assertEqual(got[0], "Tolvenar", out)
    test.assertTrue(got[1].lower().endswith("tolvenar.exe"), out)
    test.assertEqual(got[2:], list(lines) + [""], out)


class StartUp(unittest.TestCase):
    def test_lines_in_order_with_their_pauses_polls_and_console(self):
        sim = wine.com_port(self, "com3")
        panel = wine.Panel("com3")
        self.addCleanup(panel.kill)
        lines = sim.wait_rx(len(STARTUP), timeout=20)
        self.assertEqual(lines[:len(STARTUP)], STARTUP)
        times = [t for t, _ in sim.rx()]
        gaps = [b - a for a, b in zip(times, times[1:len(STARTUP)])]
        self.assertGreaterEqual(min(gaps), 80 - SLACK_MS, gaps)
        self.assertGreaterEqual(times[2] - times[1], 1500 + 80 - SLACK_MS)
        second = sim.wait_line("RATO4=", timeout=10, after=len(STARTUP))
        self.assertIsNotNone(second, sim.rx_lines())
        self.assertGreaterEqual(sim.rx()[second][0] - times[len(STARTUP) - 2], 4000 - SLACK_MS)
        self.assertEqual(sim.wait_rx(second + 2)[second + 1], "RATO3=")
        expect_console(self, panel.output, "com3", "YES com3", "MODO WINDOWS")


class Search(unittest.TestCase):
    def test_com1_missing_com2_silent_module_on_com3(self):
        silent = wine.plain_port(self, "com2")
        sim = wine.com_port(self, "com3")
        panel = wine.Panel()
        self.addCleanup(panel.kill)
        self.assertIsNotNone(sim.wait_line("RATO4=", timeout=30), panel.output)
        expect_console(self, panel.output, "YES com2", "YES com3", "Radio found at com3",
                       "YES com3", "MODO WINDOWS")
        self.assertEqual(silent.rx_lines(), ["", "", "RADIO1="])
        # com2 was given its ten listening passes before com3 was tried. (The test's own
        # brief open that makes each port raw comes before, when radio-sim sees it at all.)
        opened = lambda s: [t for t in s.kinds("OPEN") if t >= panel.started][0]
        self.assertGreaterEqual(opened(sim) - opened(silent), 4000)
        self.assertTrue(silent.kinds("CLOSE"))
        self.assertEqual(sim.rx_lines()[:3], ["", "", "RADIO1="])

    def test_module_on_com10_by_its_device_path(self):
        sim = wine.com_port(self, "com10")
        panel = wine.Panel()
        self.addCleanup(panel.kill)
        self.assertIsNotNone(sim.wait_line("RATO4=", timeout=30), panel.output)
        expect_console(self, panel.output, "YES \\\\.\\COM10", "Radio found at \\\\.\\COM10",
                       "YES \\\\.\\COM10", "MODO WINDOWS")


class Session:
    """Xvfb, radio-sim on com3 and tolvenar.exe in its window, started."""

    def __init__(self, test, *sim_options, cooked=False):
        self.x = Xvfb()
        test.addCleanup(self.x.stop)
        self.sim = wine.com_port(test, "com3", *sim_options, cooked=cooked)
        self.panel = wine.Panel("com3", display=self.x.display)
        test.addCleanup(self.panel.kill)
        self.wid = wine.window(self.x.display)
        if self.wid is None:
            raise RuntimeError("no window: " + self.panel.output)
        self.sim.wait_rx(len(STARTUP), timeout=20)

    def click(self, name):
        wine.click(self.x.display, self.wid, *centre(name))

    def lines_after(self, mark, count):
        wait_until(lambda: len(harness.lines_after(self.sim.rx_lines(), mark)) >= count, 10)
        time.sleep(0.3)
        return harness.lines_after(self.sim.rx_lines(), mark)


class Window(unittest.TestCase):
    def test_clicks_reach_the_wire(self):
        s = Session(self)
        mark = len(s.sim.rx_lines())
        s.click(">")
        self.assertEqual(s.lines_after(mark, 3), retune_lines(103.6) + ["RATO4="])
        mark = len(s.sim.rx_lines())
        s.click("MUTE")
        self.assertEqual(s.lines_after(mark, 1), retune_lines(103.6, muted=True)[:1])

    def test_escape_held_stands_by_and_exits(self):
        s = Session(self)
        xdotool(s.x.display, "mousemove", "--window", s.wid, "300", "420")
        xdotool(s.x.display, "keydown", "Escape")
        status = s.panel.wait_exit()
        xdotool(s.x.display, "keyup", "Escape")
        self.assertEqual(status, 0, s.panel.output)
        self.assertTrue(s.panel.output.endswith("MODO WINDOWS\nFin programa...Stand-by\n"),
                        s.panel.output)
        self.assertEqual(s.sim.rx_lines()[-2:], ["DATO1=177", "DATO4=80"])

    def test_title_bar_shows_the_programs_icon(self):
        # Wine hands the window's icon to X as _NET_WM_ICON: width, height, ARGB pixels.
        s = Session(self)
        r = subprocess.run(["xprop", "-id", str(s.wid), "-notype", "32c", "_NET_WM_ICON"],
                           capture_output=True, text=True, timeout=30, env={**os.environ, "DISPLAY": s.x.display})
        self.assertIn("=", r.stdout, r.stdout + r.stderr)
        values = [int(v) for v in r.stdout.split("=", 1)[1].replace(",", " ").split()]
        self.assertEqual(values[:2], [16, 16], values[:2])
        shown = b"".join(bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24]) for v in values[2:2 + 256])
        icon = os.path.join(wine.ROOT, "packaging", "icons", "tolvenar-16.png")
        drawn = subprocess.run(["/usr/bin/convert", icon, "-depth", "8", "rgba:-"], capture_output=True,
                               check=True, timeout=30).stdout
        self.assertEqual(shown, drawn)

    def test_client_area_equals_the_linux_panel(self):
        s = Session(self)
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = harness.Sim()
        self.addCleanup(sim.stop)
        linux = harness.Panel(sim.port, display=x.display)
        self.addCleanup(linux.kill)
        wid = harness.find_window(x.display)
        self.assertIsNotNone(wid, linux.output)
        sim.wait_rx(len(STARTUP), timeout=20)
        # Both have had the first poll's replies drawn.
        time.sleep(1.0)
        folder = tempfile.mkdtemp(prefix="tolvenar-wine-")
        self.addCleanup(shutil.rmtree, folder, True)
        a = harness.Image(harness.screenshot(x.display, os.path.join(folder, "linux.png")),
                          harness.window_origin(x.display, wid))
        b = wine.shot(s.x.display, os.path.join(folder, "wine.png"), s.wid)
        self.assertEqual(a.region(0, 0, 450, 480), b.region(0, 0, 450, 480))


# Linux's struct termios2 (x86): four flags, the line discipline, 19 control characters,
# then the input and output speeds in bits per second.
TCGETS2 = 0x802C542A
TERMIOS2 = struct.Struct("4IB19B2I")


def dcb_state(port):
    """What of the pseudo-terminal's settings a DCB holds, as Wine maps the one onto the
    other: the speeds, the character format, and the flow control either way. The speeds
    in bits per second: Wine 10 sets a speed as a rate of its own (BOTHER), Wine 8 as its
    B constant."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        iflag, _, cflag, _, _, _, _ = termios.tcgetattr(fd)
        fields = TERMIOS2.unpack(fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size)))
    finally:
        os.close(fd)
    ispeed, ospeed = fields[-2:]
    return (ispeed, ospeed, cflag & (termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB |
                                     termios.CRTSCTS),
            iflag & (termios.IXON | termios.IXOFF | termios.INPCK))


class Ports(unittest.TestCase):
    """The port as another program left it: a pseudo-terminal in its cooked mode, which Wine
    reports with XON/XOFF on. Its line discipline (echo, canonical mode) is nothing a DCB
    holds, so what is compared is what Windows keeps for a port."""

    def ended_as(self, end):
        sim = wine.com_port(self, "com3", cooked=True)
        before = dcb_state(sim.port)
        x = Xvfb()
        self.addCleanup(x.stop)
        panel = wine.Panel("com3", display=x.display)
        self.addCleanup(panel.kill)
        wid = wine.window(x.display)
        self.assertIsNotNone(wid, panel.output)
        sim.wait_rx(len(STARTUP), timeout=20)
        self.assertNotEqual(dcb_state(sim.port), before, "the panel did not set the port up")
        end(x.display, wid)
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        xdotool(x.display, "keyup", "Escape")
        self.assertEqual(dcb_state(sim.port), before)

    def test_escape_gives_the_port_back_as_found(self):
        def escape(display, wid):
            xdotool(display, "mousemove", "--window", wid, "300", "420")
            xdotool(display, "keydown", "Escape")
        self.ended_as(escape)

    def test_window_close_gives_the_port_back_as_found(self):
        self.ended_as(harness.close_window)

    def test_an_xoff_byte_in_a_reply_stops_nothing(self):
        s = Session(self, "--ok-reply", "OK\\x13\\r\\n", cooked=True)
        self.assertTrue(wait_until(lambda: "RATO3=" in s.sim.rx_lines(), 10), s.sim.rx_lines())
        mark = len(s.sim.rx_lines())
        s.click(">")
        self.assertEqual(s.lines_after(mark, 3), retune_lines(103.6) + ["RATO4="])
        # And the polls after it.
        self.assertIsNotNone(s.sim.wait_line("RATO4=", timeout=10, after=mark + 3), s.sim.rx_lines())
        self.assertNotIn("Error mandado", s.panel.output)


class Exits(unittest.TestCase):
    def run_without(self, missing):
        # Ends that release nothing still give the port its settings back.
        sim = wine.com_port(self, "com3", cooked=True)
        before = dcb_state(sim.port)
        folder = tempfile.mkdtemp(prefix="tolvenar-wine-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name in ["tolvenar.exe", "SDL.dll"] + ASSETS:
            if name != missing:
                shutil.copy(os.path.join(wine.WIN_BUILD, name), folder)
        panel = wine.Panel("com3", cwd=folder, exe=os.path.join(folder, "tolvenar.exe"))
        self.addCleanup(panel.kill)
        status = panel.wait_exit(timeout=30)
        self.assertNotIn("RADIO1=", sim.rx_lines())
        self.assertEqual(dcb_state(sim.port), before)
        return status, panel.output

    def test_missing_picture_ends_with_1(self):
        status, out = self.run_without("modelo2.png")
        self.assertEqual(status, 1, out)
        self.assertTrue(out.endswith("YES com3\nError al cargar modelo2.png\n"), out)

    def test_missing_font_ends_with_2(self):
        status, out = self.run_without("seta.ttf")
        self.assertEqual(status, 2, out)
        self.assertTrue(out.endswith("YES com3\nError cargando Font\n"), out)


class Console(unittest.TestCase):
    """With a terminal the process has a console and its streams are reopened onto CON;
    through pipes it has none and keeps them. Either way every line arrives, in order."""

    LINES = ("Radio no found ", "No RADIO -1")

    def test_through_a_pseudo_terminal(self):
        c = wine.in_console(["wine", wine.EXE], wine.WIN_BUILD, SDL_VIDEODRIVER="dummy")
        self.assertEqual(c.status, 0)
        expect_console(self, c.text, *self.LINES)

    def test_through_pipes(self):
        panel = wine.Panel()
        self.addCleanup(panel.kill)
        self.assertEqual(panel.wait_exit(timeout=30), 0)
        expect_console(self, panel.output, *self.LINES)


def unpacked_zip(test):
    """The zip's tolvenar folder, unpacked where a user would unpack it."""
    folder = tempfile.mkdtemp(prefix="tolvenar-zip-")
    test.addCleanup(shutil.rmtree, folder, True)
    with zipfile.ZipFile(os.path.join(wine.ROOT, "dist", "tolvenar-%s-win64.zip" % PROJECT_VERSION)) as z:
        z.extractall(folder)
    return os.path.join(folder, "tolvenar")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def elsewhere(test):
    """A working folder that is not the program's: the starter must not need it to be."""
    folder = tempfile.mkdtemp(prefix="tolvenar-cwd-")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def crlf(data):
    return data.decode("latin-1").replace("\r\n", "\n")


SEARCH_FAILED = "tolvenar: no receiver board answered on COM1 to COM11. What to do next:"
OPEN_FAILED = "tolvenar: the panel could not open %s. What to do next:"
PLUG_IN = "  - Plug the board in (USB) and start Tolvenar again."
DRIVER = "    driver (CH340, CP210x or FTDI: see the board's maker)."
HELD = "  - Close any other program that has the port open (a serial monitor, the"
PRESS_A_KEY = "Press a key to close this window."
DEMO = "  - To try the panel without a board: the Start menu's \"Tolvenar (try without a"


class Starter(unittest.TestCase):
    """tolvenar-start.exe from the zip, started from another folder: the panel runs in the
    starter's folder with the starter's arguments and gives it its exit status; a panel
    that never showed its window is followed by what to do next, on standard error."""

    def script(self, folder, *args):
        r = subprocess.run(["wine", os.path.join(folder, "tolvenar-start.exe"), *args], cwd=elsewhere(self),
                           env=wine.wine_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return r.returncode, crlf(r.stdout), crlf(r.stderr)

    def test_failed_start_from_a_script_says_what_next_on_stderr(self):
        folder = unpacked_zip(self)
        search = ["Radio no found ", "No RADIO -1"]
        cases = [
            # arguments, the panel's own lines, the starter's first line, lines it must have
            ((), search, SEARCH_FAILED, [PLUG_IN, DRIVER, "    prompt, e.g. \"%s\" \\\\.\\COM14"
                                         % windows_path(os.path.join(folder, "tolvenar-start.exe"))]),
            (("com4", "x"), search, SEARCH_FAILED, [PLUG_IN]),  # two arguments: the search
            (("com4",), ["com4", "No RADIO."], OPEN_FAILED % "com4", [PLUG_IN, DRIVER, HELD]),
            (("com5",), ["com5", "Error get Status!!", "No RADIO."], OPEN_FAILED % "com5", [HELD]),
            (("COM14",), ["COM14", "No RADIO."], OPEN_FAILED % "COM14",
             ["  - COM10 and up are named with \\\\.\\ before them: \\\\.\\COM14", HELD]),
            (("my port",), ["my port", "No RADIO."], OPEN_FAILED % "my port", [HELD]),
        ]
        for args, panel_lines, first, lines in cases:
            with self.subTest(args=args):
                if args == ("com5",):
                    os.symlink("/dev/null", wine.dosdevice("com5"))  # opens, but is no serial port
                try:
                    status, out, err = self.script(folder, *args)
                finally:
                    if args == ("com5",):
                        os.unlink(wine.dosdevice("com5"))
                self.assertEqual(status, 0, out + err)
                expect_console(self, out, *panel_lines)
                said = err.split("\n")
                self.assertEqual(said[0], first, err)
                for line in lines + [DEMO, "    board)\", or \"%s\" --demo"
                                     % windows_path(os.path.join(folder, "tolvenar-start.exe"))]:
                    self.assertIn(line, said, err)
                self.assertNotIn(PRESS_A_KEY, err)
                # An 80-column console shows each line as one, but for a folder's long name.
                for line in said:
                    if ":\\" not in line:
                        self.assertLess(len(line), 80, line)
                if args != ("COM14",):
                    self.assertNotIn("COM10 and up", err)

        # A board that answers nothing on the one port there is: the same, after its line.
        wine.plain_port(self, "com2")
        status, out, err = self.script(folder)
        self.assertEqual(status, 0, out + err)
        expect_console(self, out, "YES com2", *search)
        self.assertEqual(err.split("\n")[0], SEARCH_FAILED, err)

        # The companion tool beside it is named, with the folder to run it in; a copy
        # without it does not send the user looking for it.
        ctl = ["  - \"tolvenar-ctl ports\" lists the serial ports and what answers on each;",
               "    in a command prompt: cd /d \"%s\"" % windows_path(folder)]
        for args in [(), ("com4",)]:
            with self.subTest(args=args, ctl=True):
                status, out, err = self.script(folder, *args)
                self.assertEqual(err.split("\n")[-3:-1], ctl, err)
        os.unlink(os.path.join(folder, "tolvenar-ctl.exe"))
        status, out, err = self.script(folder, "com4")
        self.assertNotIn("tolvenar-ctl", err)

    def test_help_and_version_on_stdout_without_the_panel(self):
        folder = unpacked_zip(self)
        usage = ["Usage: tolvenar-start.exe [PORT]", "  -V, --version   show the version and exit"]
        for args, lines in [(("-h",), usage), (("--help",), usage), (("-V",), ["tolvenar " + PROJECT_VERSION, ""]),
                            (("--version",), ["tolvenar " + PROJECT_VERSION, ""])]:
            with self.subTest(args=args):
                status, out, err = self.script(folder, *args)
                self.assertEqual((status, err), (0, ""), out)
                shown = out.split("\n")
                self.assertEqual(shown[0], lines[0], out)
                self.assertIn(lines[1], shown, out)
                self.assertNotIn("Tolvenar", shown)  # the panel's banner: it did not run

    def test_failed_start_of_the_panel_keeps_its_status(self):
        sim = wine.com_port(self, "com3")
        for missing, status in [("modelo2.png", 1), ("seta.ttf", 2)]:
            with self.subTest(missing=missing):
                folder = unpacked_zip(self)
                os.unlink(os.path.join(folder, missing))
                got, out, err = self.script(folder, "com3")
                self.assertEqual(got, status, out + err)
                self.assertEqual(err.split("\n")[0], "tolvenar: the panel could not open its window "
                                 "(status %d). Its pictures and" % status, err)
                self.assertIn("  font (modelo1.png, modelo2.png, seta.ttf) belong in %s:" % windows_path(folder), err)
        self.assertNotIn("RADIO1=", sim.rx_lines())

    def test_from_an_existing_console_nothing_on_stdout_status_kept(self):
        # A command prompt's console: the starter shares it, so it neither waits nor writes
        # to standard output; its lines come after the panel's on the console.
        folder = unpacked_zip(self)
        start = windows_path(os.path.join(folder, "tolvenar-start.exe"))
        panel = windows_path(os.path.join(folder, "tolvenar.exe"))
        c = wine.in_console(["wine", "cmd", "/c", start, "com4"], elsewhere(self), stdout_pipe=True,
                            SDL_VIDEODRIVER="dummy")
        alone = wine.in_console(["wine", "cmd", "/c", panel, "com4"], folder, stdout_pipe=True,
                                SDL_VIDEODRIVER="dummy")
        self.assertEqual(c.status, 0, c.text)
        self.assertEqual(alone.status, 0, alone.text)
        self.assertEqual(c.stdout, alone.stdout)  # the banner, before the panel takes the console
        shown = c.text.split("\n")
        self.assertEqual(shown[shown.index("No RADIO.") + 1], OPEN_FAILED % "com4", c.text)
        self.assertNotIn(PRESS_A_KEY, c.text)

        os.unlink(os.path.join(folder, "modelo2.png"))
        wine.com_port(self, "com3")
        c = wine.in_console(["wine", "cmd", "/c", start, "com3"], elsewhere(self), stdout_pipe=True,
                            SDL_VIDEODRIVER="dummy")
        self.assertEqual(c.status, 1, c.text)
        self.assertEqual(c.stdout, alone.stdout)
        self.assertIn("Error al cargar modelo2.png\ntolvenar: the panel could not open its window", c.text)
        self.assertNotIn(PRESS_A_KEY, c.text)

    def test_its_own_console_stays_open_until_a_key(self):
        # Alone on its console, as Explorer and the Start menu start it.
        folder = unpacked_zip(self)
        c = wine.in_console(["wine", os.path.join(folder, "tolvenar-start.exe")], elsewhere(self),
                            answer=(PRESS_A_KEY, b"\r"), SDL_VIDEODRIVER="dummy")
        self.assertTrue(c.waited, c.text)
        self.assertEqual(c.status, 0, c.text)
        shown = c.text.split("\n")
        at = shown.index("No RADIO -1")
        self.assertEqual(shown[at + 1], SEARCH_FAILED, c.text)
        self.assertEqual(shown[-2:], [PRESS_A_KEY, ""], c.text)

    def test_from_another_folder_the_panel_shows_and_ends_as_it_does(self):
        folder = unpacked_zip(self)
        sim = wine.com_port(self, "com3")
        x = Xvfb()
        self.addCleanup(x.stop)
        shot = os.path.join(elsewhere(self), "panel.png")
        seen = {}

        def look():
            wid = wine.window(x.display)
            if wid is None:
                return
            sim.wait_rx(len(STARTUP), timeout=20)
            seen["image"] = wine.shot(x.display, shot, wid)
            xdotool(x.display, "mousemove", "--window", wid, "300", "420")
            xdotool(x.display, "keydown", "Escape")

        # In a console of its own, so a window it missed would keep it waiting for a key.
        t = threading.Thread(target=look)
        t.start()
        c = wine.in_console(["wine", os.path.join(folder, "tolvenar-start.exe"), "com3"], elsewhere(self),
                            DISPLAY=x.display, timeout=90)
        t.join()
        xdotool(x.display, "keyup", "Escape")
        self.assertIn("image", seen, "no window: " + c.text)
        self.assertEqual(c.status, 0, c.text)
        self.assertTrue(c.text.endswith("MODO WINDOWS\nFin programa...Stand-by\n"), c.text)
        self.assertEqual(sim.rx_lines()[-2:], ["DATO1=177", "DATO4=80"])
        # The background picture was loaded: its name plate and grille are on screen.
        img = seen["image"]
        background = harness.asset_pixels("modelo2.png")
        for region in [(26, 12, 160, 44), (22, 392, 406, 66)]:
            self.assertEqual(img.region(*region), background.region(*region), region)


class Demo(unittest.TestCase):
    """tolvenar-start.exe --demo from the zip: the panel on the module's emulator it carries
    (no COM port exists), and names that only look like the emulator's are port names."""

    def test_the_starters_demo_shows_the_emulated_band_and_escape_held_ends_it(self):
        folder = unpacked_zip(self)
        x = Xvfb()
        self.addCleanup(x.stop)
        shot = os.path.join(elsewhere(self), "panel.png")
        seen = {}

        def shows(wid, frequency, level):
            def ready():
                img = wine.shot(x.display, shot, wid)
                return (harness.box_shows(img, harness.BOXES[0], frequency)
                        and harness.box_shows(img, harness.BOXES[11], level))
            return wait_until(ready, 30, step=0.3)

        def look():
            wid = wine.window(x.display)
            if wid is None:
                return
            # 103.5 MHz is the band's strongest station (level 15); 1 MHz up only noise.
            seen["station"] = shows(wid, "103.50", "99")
            wine.click(x.display, wid, *centre(">|"))
            seen["stepped"] = shows(wid, "104.50", "6")
            xdotool(x.display, "mousemove", "--window", wid, "300", "420")
            xdotool(x.display, "keydown", "Escape")

        # In a console of its own, as the Start-menu entry starts it.
        t = threading.Thread(target=look)
        t.start()
        c = wine.in_console(["wine", os.path.join(folder, "tolvenar-start.exe"), "--demo"], elsewhere(self),
                            DISPLAY=x.display, timeout=120)
        t.join()
        xdotool(x.display, "keyup", "Escape")
        self.assertTrue(seen.get("station"), "the panel did not show the emulated station: " + c.text)
        self.assertTrue(seen.get("stepped"), ">| did not step to 104.50 and its noise: " + c.text)
        self.assertEqual(c.status, 0, c.text)
        self.assertIn("\ndemo:\nYES demo:\nMODO WINDOWS\n", c.text)
        self.assertTrue(c.text.endswith("MODO WINDOWS\nFin programa...Stand-by\n"), c.text)
        self.assertNotIn(PRESS_A_KEY, c.text)

    def test_a_name_that_looks_like_its_port_is_a_port_name(self):
        # A folder and a file named as the look-alikes, where the panel is started.
        cwd = elsewhere(self)
        os.mkdir(os.path.join(cwd, "demo"))
        open(os.path.join(cwd, "Demo"), "w").close()
        for name in ["Demo:", "DEMO:", "demo: ", " demo:", "demo", "demo:\\", ".\\demo:", "demo::"]:
            with self.subTest(name=name):
                panel = wine.Panel(name, cwd=cwd)
                self.addCleanup(panel.kill)
                self.assertEqual(panel.wait_exit(60), 0, panel.output)
                self.assertTrue(panel.output.endswith("No RADIO.\n"), panel.output)
                self.assertIn("\n%s\n" % name, panel.output)
                self.assertNotIn("YES", panel.output)


def shortcut(path):
    """(target, working folder, arguments) of a Windows shell link (.lnk)."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    target = None
    if flags & 0x01:  # an item id list first
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x02:  # link info, with the target's local path
        info = pos
        base = struct.unpack_from("<I", data, info + 16)[0]
        target = data[info + base:data.index(b"\0", info + base)].decode("latin-1")
        pos += struct.unpack_from("<I", data, pos)[0]
    strings = {}
    for bit, name in [(0x04, "name"), (0x08, "relative"), (0x10, "folder"), (0x20, "args"),
                      (0x40, "icon")]:
        if flags & bit:
            n = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if flags & 0x80:
                strings[name] = data[pos:pos + 2 * n].decode("utf-16-le")
                pos += 2 * n
            else:
                strings[name] = data[pos:pos + n].decode("latin-1")
                pos += n
    return target, strings.get("folder", "").rstrip("\0"), strings.get("args", "").rstrip("\0")


def unix_path(windows_path):
    drive, rest = windows_path.split(":", 1)
    return os.path.join(wine.PREFIX, "drive_c" if drive.upper() == "C" else drive.lower() + ":",
                        *[p for p in rest.split("\\") if p])


def pe_resources(path):
    """{(type, name): data} of a PE file's resources; a name is an int or an upper-case string."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]  # PE32+, directory 2
    table = []
    for i in range(sections):
        vsize, va, _, raw = struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
        table.append((va, vsize, raw))

    def offset(rva):
        return next(raw + rva - va for va, vsize, raw in table if va <= rva < va + vsize)

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                n = struct.unpack_from("<H", data, at)[0]
                name = data[at + 2:at + 2 + 2 * n].decode("utf-16-le")
            yield name, target

    found = {}
    for kind, names in entries(0):
        for name, langs in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(langs & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                found.setdefault((kind, name), []).append(data[offset(rva):offset(rva) + size])
    return found


def version_strings(blob):
    """The StringFileInfo pairs of a version resource (nodes of length, value length, type,
    key, each part aligned to 4 bytes)."""
    strings = {}

    def node(at, depth):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = at + length
        key_end = at + 6
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[at + 6:key_end].decode("utf-16-le")
        pos = (key_end + 2 + 3) & ~3
        if depth == 3 and kind == 1:  # a string: key and text
            strings[key] = blob[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
        pos = (pos + (2 * value_length if kind == 1 else value_length) + 3) & ~3
        while pos < end:
            pos = (node(pos, depth + 1) + 3) & ~3
        return end

    node(0, 0)
    return strings


RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Resources(unittest.TestCase):
    """What Explorer and Task Manager show of tolvenar.exe and its starter: their own
    version and icon; and the manifest Windows reads before it runs them."""

    def test_version_icon_and_manifest_are_the_programs(self):
        for name in ["tolvenar.exe", "tolvenar-start.exe"]:
            with self.subTest(name=name):
                resources = pe_resources(os.path.join(wine.WIN_BUILD, name))
                versions = [data for (kind, _), blobs in resources.items() if kind == RT_VERSION for data in blobs]
                self.assertEqual(len(versions), 1, "one version resource, not winpthreads' beside ours")
                strings = version_strings(versions[0])
                self.assertEqual(strings.get("ProductName"), "Tolvenar", strings)
                self.assertEqual(strings.get("OriginalFilename"), name, strings)
                self.assertEqual(strings.get("FileVersion"), PROJECT_VERSION, strings)
                self.assertIn("MIT", strings.get("LegalCopyright", ""), strings)
                self.assertNotIn("WinThreads", " ".join(strings.values()))

                # SDL gives the window the icon named SDL_app: Explorer and the title bar agree.
                groups = resources.get((RT_GROUP_ICON, "SDL_APP"))
                self.assertTrue(groups, [k for k in resources if k[0] == RT_GROUP_ICON])
                count = struct.unpack_from("<H", groups[0], 4)[0]
                sizes, ids = [], []
                for i in range(count):
                    width, icon_id = struct.unpack_from("<B11xH", groups[0], 6 + 14 * i)
                    sizes.append(width or 256)
                    ids.append(icon_id)
                self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 256])
                for icon_id in ids:
                    self.assertIn((RT_ICON, icon_id), resources)

                # The manifest of a process (resource 1): run as the user who starts it, on
                # the Windows versions it names.
                manifests = [(key, blobs) for key, blobs in resources.items() if key[0] == RT_MANIFEST]
                self.assertEqual([key for key, _ in manifests], [(RT_MANIFEST, 1)])
                xml = ElementTree.fromstring(manifests[0][1][0])
                ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
                      "c": "urn:schemas-microsoft-com:compatibility.v1"}
                identity = xml.find("v1:assemblyIdentity", ns)
                self.assertEqual(identity.get("version"), ".".join((PROJECT_VERSION + ".0.0.0").split(".")[:4]))
                self.assertEqual(identity.get("processorArchitecture"), "amd64")
                level = xml.find(".//v3:requestedExecutionLevel", ns)
                self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
                # Windows 10 and 11 share one id.
                self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                              [os_.get("Id") for os_ in xml.findall(".//c:supportedOS", ns)])


def sources_zip():
    return os.path.join(wine.ROOT, "dist", "tolvenar-%s-win64-sources.zip" % PROJECT_VERSION)


class Packages(unittest.TestCase):
    """The zip carries the licences, README.txt says where the libraries' sources are, and
    the sources zip holds complete Debian source packages and the build script."""

    def test_licences_readme_and_sources(self):
        with zipfile.ZipFile(os.path.join(wine.ROOT, "dist", "tolvenar-%s-win64.zip" % PROJECT_VERSION)) as z:
            names = z.namelist()
            licence = z.read("tolvenar/LICENSE.txt").decode()
            readme = z.read("tolvenar/README.txt").decode()
            winpthreads = z.read("tolvenar/licences/mingw-w64-winpthreads.txt").decode()
            hexfile = z.read("tolvenar/firmware.hex")
        self.assertIn("MIT License", licence)
        self.assertIn("Copyright (c) 2026 The Tolvenar developers", licence)
        self.assertIn("\r\n", licence)
        self.assertIn("Files: mingw-w64-libraries/winpthreads/*", winpthreads)
        self.assertIn("Lockless Inc.", winpthreads)
        for name in ["SDL.txt", "libpng.txt", "freetype.txt", "zlib.txt", "seta-font.txt"]:
            self.assertIn("tolvenar/licences/" + name, names)
        # The board's firmware as the firmware build made it, for a maker on Windows.
        with open(os.path.join(wine.WIN_BUILD, "firmware", "firmware.hex"), "rb") as f:
            self.assertEqual(hexfile, f.read())
        self.assertTrue(hexfile.startswith(b":") and hexfile.rstrip().endswith(b":00000001FF"), hexfile[-40:])
        self.assertIn("firmware.hex", readme)
        self.assertIn("tolvenar-start.exe", readme)
        self.assertIn(os.path.basename(sources_zip()), readme)
        self.assertIn("No RADIO -1", readme)
        self.assertIn("Device Manager", readme)
        self.assertIn("COM11", readme)

        unpacked = tempfile.mkdtemp(prefix="tolvenar-sources-")
        self.addCleanup(shutil.rmtree, unpacked, True)
        with zipfile.ZipFile(sources_zip()) as z:
            z.extractall(unpacked)
        top = os.path.join(unpacked, "tolvenar-%s-win64-sources" % PROJECT_VERSION)
        for script in ["build-windows.sh", "apt-sources.sh"]:
            self.assertTrue(os.path.exists(os.path.join(top, "scripts", script)), script)
        dscs = sorted(os.path.basename(p).split("_")[0] for p in glob.glob(os.path.join(top, "*.dsc")))
        self.assertEqual(dscs, ["freetype", "libpng1.6", "libsdl1.2"])
        for dsc in glob.glob(os.path.join(top, "*.dsc")):
            with self.subTest(dsc=os.path.basename(dsc)):
                # Every file the .dsc names is there with its checksum.
                r = subprocess.run(["dpkg-source", "--no-check", "-x", dsc, os.path.join(unpacked, "x")],
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                shutil.rmtree(os.path.join(unpacked, "x"))
                with open(dsc, encoding="utf-8") as f:
                    listed = re.findall(r"^ [0-9a-f]{64} \d+ (\S+)$", f.read(), re.M)
                for name in listed:
                    self.assertTrue(os.path.exists(os.path.join(top, name)), name)


def metainfo_homepage():
    with open(os.path.join(wine.ROOT, "packaging", "org.tolvenar.Tolvenar.metainfo.xml"), encoding="utf-8") as f:
        return re.search(r'<url type="homepage">(.*)</url>', f.read()).group(1)


def ico_images(path):
    """The pictures of a .ico file, as a PE file's RT_ICON resources hold them."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        size, at = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[at:at + size])
    return images


def setup_exe():
    return os.path.join(wine.ROOT, "dist", "tolvenar-%s-setup.exe" % PROJECT_VERSION)


class Installer(unittest.TestCase):
    UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
    UNINSTALL_KEY = UNINSTALL + "\\Tolvenar"
    FOLDER = os.path.join(wine.PREFIX, "drive_c", "Program Files", "Tolvenar")

    def registered(self):
        return wine.run("wine", "reg", "query", self.UNINSTALL_KEY, timeout=60).returncode == 0

    def query(self, key):
        r = subprocess.run(["wine", "reg", "query", key], env=wine.wine_env(), capture_output=True,
                           text=True, timeout=60)
        return r.stdout

    def values(self):
        """{name: (type, text)} of the uninstall key."""
        found = {}
        for line in self.query(self.UNINSTALL_KEY).splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                found[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return found

    def uninstall(self):
        """What an earlier, interrupted run may have left installed goes first."""
        if os.path.exists(os.path.join(self.FOLDER, "uninstall.exe")):
            wine.run("wine", os.path.join(self.FOLDER, "uninstall.exe"), "/S", timeout=120)
            wait_until(lambda: not os.path.exists(self.FOLDER) and not self.registered(), 30)

    @staticmethod
    def tree():
        """Every file and folder the installer could touch: Program Files, the shared Start
        menu and application data."""
        top = os.path.join(wine.PREFIX, "drive_c")
        return sorted(os.path.relpath(os.path.join(d, n), top)
                      for base in ["Program Files", "ProgramData"]
                      for d, dirs, files in os.walk(os.path.join(top, base)) for n in dirs + files)

    def test_setup_exe_has_the_programs_version_and_icon(self):
        resources = pe_resources(setup_exe())
        versions = [data for (kind, _), blobs in resources.items() if kind == RT_VERSION for data in blobs]
        self.assertEqual(len(versions), 1)
        strings = version_strings(versions[0])
        self.assertEqual(strings.get("ProductName"), "Tolvenar", strings)
        self.assertEqual(strings.get("ProductVersion"), PROJECT_VERSION, strings)
        self.assertEqual(strings.get("FileVersion"), PROJECT_VERSION, strings)
        self.assertEqual(strings.get("OriginalFilename"), os.path.basename(setup_exe()), strings)
        self.assertIn("MIT", strings.get("LegalCopyright", ""), strings)
        # The project's icon, not NSIS's own: every picture of tolvenar.ico is setup.exe's.
        icons = [data for (kind, _), blobs in resources.items() if kind == RT_ICON for data in blobs]
        for image in ico_images(os.path.join(wine.ROOT, "packaging", "windows", "tolvenar.ico")):
            self.assertIn(image, icons)

    def test_finish_page_shows_the_projects_picture_and_runs_tolvenar(self):
        """The installer as a user runs it: Install on the first page, then Finish with
        "Run Tolvenar" ticked, which starts the starter in a console of its own; with no
        board it shows what to do next there and waits for a key."""
        display = wine.desktop.display
        self.addCleanup(self.uninstall)
        setup = subprocess.Popen(["wine", setup_exe()], env=wine.wine_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: setup.poll() is None and setup.kill())
        found = lambda: xdotool(display, "search", "--onlyvisible", "--name", "^Tolvenar Setup").split()
        wid = wait_until(found, 60, step=0.2)
        self.assertTrue(wid, "no installer window")
        wid = wid[0]
        time.sleep(1)
        xdotool(display, "key", "--window", wid, "Return")  # Install
        self.assertTrue(wait_until(self.registered, 60), "not installed")
        folder = tempfile.mkdtemp(prefix="tolvenar-setup-")
        self.addCleanup(shutil.rmtree, folder, True)
        shot = os.path.join(folder, "finish.png")
        side = os.path.join(folder, "side.png")

        def side_picture():
            """The dark part of the page's left side, once the finish page shows it: its
            columns are mostly dark, the text beside it is not; each of its rows is at
            least a quarter dark, the page under it is light."""
            img = harness.Image(harness.screenshot(display, shot))
            ox, oy = harness.window_origin(display, wid)
            out = xdotool(display, "getwindowgeometry", "--shell", wid)
            geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
            w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
            dark = lambda x, y: sum(img.pixel(x, y)) < 3 * 110
            columns = [x for x in range(ox, ox + w // 2) if sum(dark(x, y) for y in range(oy, oy + h)) > h // 2]
            if not columns:
                return None
            left, right = min(columns), max(columns)
            rows = {y for y in range(oy, oy + h)
                    if sum(dark(x, y) for x in range(left, right + 1)) > (right - left + 1) // 4}
            top = bottom = min(rows)
            while bottom + 1 in rows:  # not on to the frame's bottom edge
                bottom += 1
            return right - left + 1, bottom - top + 1, left, top
        where = wait_until(side_picture, 60, step=1)
        self.assertTrue(where, "no side picture: not the finish page")
        # Wine's dialog units stretch it a little: both are compared at a quarter of its size.
        subprocess.run(["/usr/bin/convert", shot, "-crop", "%dx%d+%d+%d" % where,
                        "+repage", "-resize", "41x78!", side], check=True, timeout=30)

        def distance(picture):
            small = os.path.join(folder, "small.png")
            subprocess.run(["/usr/bin/convert", picture, "-resize", "41x78!", small], check=True, timeout=30)
            r = subprocess.run(["/usr/bin/compare", "-metric", "RMSE", side, small, "null:"],
                               capture_output=True, text=True, timeout=30)
            return float(r.stderr.split("(")[1].split(")")[0])
        ours = distance(os.path.join(wine.WIN_BUILD, "package", "wizard.bmp"))
        theirs = distance("/usr/share/nsis/Contrib/Graphics/Wizard/win.bmp")
        self.assertLess(ours, 0.1, (ours, theirs))
        self.assertGreater(theirs, 2 * ours, (ours, theirs))

        xdotool(display, "key", "--window", wid, "Return")  # Finish, "Run Tolvenar" ticked
        console = lambda: xdotool(display, "search", "--onlyvisible", "--name", "tolvenar-start\\.exe$").split()
        shown = wait_until(console, 60, step=0.2)
        self.assertTrue(shown, "Run Tolvenar started nothing")
        self.assertEqual(setup.wait(30), 0)
        # Once the panel has ended, the starter has said what next and waits.
        panel = "C:\\Program Files\\Tolvenar\\tolvenar.exe"
        self.assertTrue(wait_until(lambda: not wine.processes(panel), 60), "the panel did not end")
        time.sleep(1)
        self.assertTrue(console(), "its console did not stay open")
        self.assertTrue(wine.processes("C:\\Program Files\\Tolvenar\\tolvenar-start.exe"))
        # The starter empties its console's input as it starts to wait, so a key that comes
        # before (a busy machine) is gone: a key is pressed again until one closes it.
        def closed_by_a_key():
            if not console():
                return True
            xdotool(display, "key", "--window", shown[0], "Return")
            return wait_until(lambda: not console(), 2)
        self.assertTrue(wait_until(closed_by_a_key, 60), "a key did not close its console")

    def test_silent_install_start_from_the_shortcut_and_uninstall(self):
        self.uninstall()
        before, listed_before = self.tree(), self.query(self.UNINSTALL)
        self.assertEqual(wine.run("wine", setup_exe(), "/S", timeout=120).returncode, 0)
        folder = self.FOLDER
        names = ["tolvenar-start.exe", "tolvenar.exe", "SDL.dll", "firmware.hex", "README.txt", "LICENSE.txt",
                 "uninstall.exe"] + ASSETS
        for name in names:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        self.assertTrue(glob.glob(os.path.join(folder, "licences", "*.txt")))
        self.assertTrue(self.registered())
        values = self.values()
        # Apps & Features shows the program's icon, its version, size and home page.
        self.assertEqual(values.get("DisplayIcon"), ("REG_SZ", "C:\\Program Files\\Tolvenar\\tolvenar.exe"), values)
        self.assertEqual(values.get("DisplayVersion"), ("REG_SZ", PROJECT_VERSION), values)
        self.assertEqual(values.get("URLInfoAbout"), ("REG_SZ", metainfo_homepage()), values)
        kind, size = values.get("EstimatedSize", (None, "0"))
        self.assertEqual(kind, "REG_DWORD", values)
        files = [os.path.join(d, n) for d, _, ns in os.walk(folder) for n in ns]
        total_kb = sum(os.path.getsize(f) for f in files) / 1024
        self.assertLessEqual(abs(int(size, 16) - total_kb), len(files), (size, total_kb))
        menu = os.path.join(wine.PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Tolvenar")
        target, start_in, args = shortcut(os.path.join(menu, "Tolvenar.lnk"))
        self.assertEqual(target, "C:\\Program Files\\Tolvenar\\tolvenar-start.exe")
        self.assertEqual(args, "")
        # Beside it, the panel on the emulator it carries, for a user without a board.
        demo = os.path.join(menu, "Tolvenar (try without a board).lnk")
        self.assertEqual(shortcut(demo), (target, "C:\\Program Files\\Tolvenar", "--demo"))
        # The shortcut stays in the prefix: no menu entry, nothing in the home folder.
        self.assertEqual(wine.home_contents(), [])
        self.assertEqual(wine.user_folder_links(), [])
        self.assertEqual(start_in, "C:\\Program Files\\Tolvenar")

        # Started as the shortcut starts it, the panel finds the board, its pictures and font;
        # ending the starter (by force, as Task Manager does) ends the panel.
        # Its output into a file: a panel left behind would keep a pipe open for good.
        sim = wine.com_port(self, "com3")
        log = os.path.join(elsewhere(self), "output")
        with open(log, "wb") as out:
            starter = subprocess.Popen(["wine", unix_path(target)], cwd=unix_path(start_in), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT,
                                       env=wine.wine_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        self.addCleanup(lambda: starter.poll() is None and starter.kill())
        output = lambda: crlf(open(log, "rb").read())
        self.assertTrue(wait_until(lambda: "MODO WINDOWS\n" in output(), 40), output())
        self.assertIn("Radio found at com3\nYES com3\nMODO WINDOWS\n", output())
        starter.kill()
        starter.wait(60)
        panel = "C:\\Program Files\\Tolvenar\\tolvenar.exe"
        if not wait_until(lambda: not wine.processes(panel), 30):
            wine.run("wine", "taskkill", "/f", "/im", "tolvenar.exe", timeout=60)
            self.fail("the panel outlived its starter")

        # The uninstaller runs from a copy of itself and returns at once.
        self.assertEqual(wine.run("wine", os.path.join(folder, "uninstall.exe"), "/S",
                                  timeout=120).returncode, 0)
        self.assertTrue(wait_until(lambda: not os.path.exists(folder), 30), "still installed")
        self.assertFalse(os.path.exists(demo))
        self.assertFalse(os.path.exists(menu))
        # Its key goes last.
        self.assertTrue(wait_until(lambda: not self.registered(), 30), "still registered")
        self.assertEqual(self.query(self.UNINSTALL), listed_before)
        self.assertEqual(self.tree(), before)
        self.assertEqual(wine.home_contents(), [])


if __name__ == "__main__":
    unittest.main()
