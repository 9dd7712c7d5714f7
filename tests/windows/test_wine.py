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
import re
import time
import unittest
import zipfile

import wine
from wine import harness
from harness import STARTUP, Xvfb, centre, retune_lines, strip_polls, wait_until, xdotool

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
        # com2 was given its ten listening passes before com3 was tried.
        self.assertGreaterEqual(sim.kinds("OPEN")[0] - silent.kinds("OPEN")[0], 4000)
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
        wait_until(lambda: len(strip_polls(self.sim.rx_lines()[mark:])) >= count, 10)
        time.sleep(0.3)
        return strip_polls(self.sim.rx_lines()[mark:])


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
        master, slave = pty.openpty()
        proc = subprocess.Popen(["wine", wine.EXE], cwd=wine.WIN_BUILD, stdin=slave,
                                stdout=slave, stderr=slave,
                                env=wine.wine_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        os.close(slave)
        self.addCleanup(os.close, master)
        raw = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the last holder of the terminal has gone
                    break
                if not chunk:
                    break
                raw += chunk
            elif proc.poll() is not None:
                break
        self.assertEqual(proc.wait(10), 0)
        expect_console(self, wine.console_text(raw), *self.LINES)

    def test_through_pipes(self):
        panel = wine.Panel()
        self.addCleanup(panel.kill)
        self.assertEqual(panel.wait_exit(timeout=30), 0)
        expect_console(self, panel.output, *self.LINES)


def shortcut(path):
    """(target, working folder) of a Windows shell link (.lnk)."""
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
    return target, strings.get("folder", "").rstrip("\0")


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


RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


class Resources(unittest.TestCase):
    """What Explorer and Task Manager show of tolvenar.exe: its own version and icon."""

    def test_version_and_icon_are_the_programs(self):
        resources = pe_resources(wine.EXE)
        versions = [data for (kind, _), blobs in resources.items() if kind == RT_VERSION for data in blobs]
        self.assertEqual(len(versions), 1, "one version resource, not winpthreads' beside ours")
        strings = version_strings(versions[0])
        self.assertEqual(strings.get("ProductName"), "Tolvenar", strings)
        self.assertEqual(strings.get("OriginalFilename"), "tolvenar.exe", strings)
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
        self.assertIn("MIT License", licence)
        self.assertIn("Copyright (c) 2026 The Tolvenar developers", licence)
        self.assertIn("\r\n", licence)
        self.assertIn("Files: mingw-w64-libraries/winpthreads/*", winpthreads)
        self.assertIn("Lockless Inc.", winpthreads)
        for name in ["SDL.txt", "libpng.txt", "freetype.txt", "zlib.txt", "seta-font.txt"]:
            self.assertIn("tolvenar/licences/" + name, names)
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


class Installer(unittest.TestCase):
    UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvenar"

    def registered(self):
        return wine.run("wine", "reg", "query", self.UNINSTALL_KEY, timeout=60).returncode == 0

    def test_silent_install_start_from_the_shortcut_and_uninstall(self):
        setup = glob.glob(os.path.join(wine.ROOT, "dist", "tolvenar-*-setup.exe"))
        self.assertEqual(len(setup), 1, setup)
        self.assertEqual(wine.run("wine", setup[0], "/S", timeout=120).returncode, 0)
        folder = os.path.join(wine.PREFIX, "drive_c", "Program Files", "Tolvenar")
        for name in ["tolvenar.exe", "SDL.dll", "README.txt", "LICENSE.txt", "uninstall.exe"] + ASSETS:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        self.assertTrue(glob.glob(os.path.join(folder, "licences", "*.txt")))
        self.assertTrue(self.registered())
        # Apps & Features shows the program's icon beside its name.
        r = subprocess.run(["wine", "reg", "query", self.UNINSTALL_KEY, "/v", "DisplayIcon"], env=wine.wine_env(),
                           capture_output=True, text=True, timeout=60)
        self.assertIn("C:\\Program Files\\Tolvenar\\tolvenar.exe", r.stdout, r.stdout + r.stderr)
        link = os.path.join(wine.PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Tolvenar", "Tolvenar.lnk")
        target, start_in = shortcut(link)
        self.assertEqual(target, "C:\\Program Files\\Tolvenar\\tolvenar.exe")
        # The shortcut stays in the prefix: no menu entry, nothing in the home folder.
        self.assertEqual(wine.home_contents(), [])
        self.assertEqual(wine.user_folder_links(), [])
        self.assertEqual(start_in, "C:\\Program Files\\Tolvenar")

        # Started as the shortcut starts it, the program finds its pictures and font.
        sim = wine.com_port(self, "com3")
        panel = wine.Panel("com3", cwd=unix_path(start_in), exe=unix_path(target))
        self.addCleanup(panel.kill)
        self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20), panel.output)
        self.assertIn("MODO WINDOWS\n", panel.output)
        panel.kill()

        # The uninstaller runs from a copy of itself and returns at once.
        self.assertEqual(wine.run("wine", os.path.join(folder, "uninstall.exe"), "/S",
                                  timeout=120).returncode, 0)
        self.assertTrue(wait_until(lambda: not os.path.exists(folder), 30), "still installed")
        self.assertFalse(os.path.exists(os.path.dirname(link)))
        self.assertFalse(self.registered())
        self.assertEqual(wine.home_contents(), [])


if __name__ == "__main__":
    unittest.main()
