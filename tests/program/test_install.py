"""The installed program: `cmake --install` into a temporary prefix, the tree moved
elsewhere afterwards, and the launcher started from a folder without the assets,
against radio-sim under the dummy video driver; the installed documents and manual
pages, with those the Debian packages add, read for names of the build tree."""

import configparser
import glob
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from harness import BUILD_DIR, Board, Line, Panel, Sim, skip_unless_installed

APP_ID = "org.tolvenar.Tolvenar"
SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# What only a source tree has: the build's own program names and its folders. Installed,
# the programs are tolvenar-sim and tolvenar-board, and none of these folders exists.
BUILD_TREE_NAMES = re.compile(r"\bradio-(?:sim|board)\b|(?<![\w./~-])(?:build(?:-[\w-]+)?|scripts|tests|bench)/")
# The folders of an installed tree whose files are read, not run.
DOCUMENT_FOLDERS = ["share/doc", "share/man", "share/metainfo", "share/applications"]


def document_text(path):
    """What a reader of an installed document sees: a manual page as man shows it (on
    lines long enough that no name is broken), other text as it is, gzipped or not; None
    for a picture or another binary file."""
    if re.search(r"/man\d?/[^/]+\.\d(\.gz)?$", path):
        r = subprocess.run(["man", "-l", path], capture_output=True, text=True, timeout=60,
                           env={**os.environ, "MANWIDTH": "10000"})
        assert r.returncode == 0, r.stderr
        return r.stdout
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def debian_documents():
    """The files debhelper installs as documentation of the packages besides the install
    rules': the changelog, the copyright, and whatever a package's docs or manpages
    list names."""
    debian = os.path.join(SOURCE, "debian")
    paths = [os.path.join(debian, name) for name in ["changelog", "copyright"]]
    paths += glob.glob(os.path.join(debian, "*README.Debian")) + glob.glob(os.path.join(debian, "*NEWS"))
    for listing in glob.glob(os.path.join(debian, "*.docs")) + glob.glob(os.path.join(debian, "*.manpages")):
        with open(listing, encoding="utf-8") as f:
            for line in f.read().split("\n"):
                if line.strip() and not line.startswith("#"):
                    paths += glob.glob(os.path.join(SOURCE, line.strip()))
    return paths


def build_tree_names(paths, root):
    """Each line of these documents that names the build tree, as "file: line"."""
    found = []
    for path in paths:
        text = document_text(path)
        for line in (text or "").split("\n"):
            if BUILD_TREE_NAMES.search(line):
                found.append("%s: %s" % (os.path.relpath(path, root), line.strip()))
    return found


def cmake_install(prefix):
    return subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                          capture_output=True, text=True, timeout=300)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_icon_shape(test, path):
    """An icon on a transparent ground: clear corners, an opaque middle, and neither
    filling the square (an opaque crop of the panel has no transparent pixel at all)."""
    w, h = png_size(path)
    rgba = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True, timeout=30).stdout
    alpha = rgba[3::4]
    test.assertEqual(len(alpha), w * h)
    for x, y in [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)]:
        test.assertEqual(alpha[y * w + x], 0, "corner %d,%d of %s" % (x, y, path))
    test.assertEqual(alpha[(h // 2) * w + w // 2], 255, path)
    clear = sum(1 for a in alpha if a == 0) / len(alpha)
    test.assertTrue(0.05 < clear < 0.7, "%.2f of %s transparent" % (clear, path))


def desktop_entry(test, path):
    """The desktop entry validates; its [Desktop Entry] group."""
    r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
    test.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def check_metainfo(test, path, desktop_name):
    """The AppStream file validates, and its id and launchable name the desktop entry."""
    r = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", path], capture_output=True,
                       text=True, timeout=120)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    # AppStream 1.0 (Debian 13) asks for <developer> in place of <developer_name>; 0.16
    # (Debian 12) does not know the tag yet and says so, the one remark let through.
    remarks = [m for m in re.findall(r"^[EWI]: .*", r.stdout, re.M)
               if not re.fullmatch(r"I: \S+: unknown-tag developer", m)]
    test.assertFalse(remarks, r.stdout)
    root = ET.parse(path).getroot()
    test.assertEqual(root.get("type"), "desktop-application")
    test.assertEqual(root.findtext("id") + ".desktop", desktop_name)
    test.assertEqual(root.findtext("launchable[@type='desktop-id']"), desktop_name)
    for tag in ["summary", "metadata_license", "screenshots/screenshot/image", "description/p"]:
        test.assertTrue((root.findtext(tag) or "").strip(), tag)
    test.assertTrue(root.findtext("project_license").startswith("MIT"), root.findtext("project_license"))
    # The hardware it drives.
    test.assertIn("serial port", " ".join(root.find("description").itertext()))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tolvenar-install-")
        staged = os.path.join(cls.tmp, "staged")
        r = cmake_install(staged)
        if r.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        # Moved after installing, to a path with a space: the launcher has to find its
        # folders from its own place and quote them.
        cls.prefix = os.path.join(cls.tmp, "moved prefix")
        os.rename(staged, cls.prefix)
        cls.launcher = os.path.join(cls.prefix, "bin", "tolvenar")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def fresh_dir(self):
        d = tempfile.mkdtemp(prefix="tolvenar-cwd-", dir=self.tmp)
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def start(self, argv, cwd, env=None):
        panel = Panel(argv=argv, cwd=cwd, env=env)
        self.addCleanup(panel.kill)
        return panel

    def test_launcher_runs_the_program_in_its_data_folder(self):
        elsewhere = self.fresh_dir()
        link_to_launcher = os.path.join(elsewhere, "tolvenar")
        os.symlink(self.launcher, link_to_launcher)
        path = os.path.join(self.prefix, "bin") + os.pathsep + os.environ.get("PATH", "")
        # (case, launcher argv[0], extra environment, port given as a name relative to cwd)
        cases = [
            ("by its path", self.launcher, None, False),
            ("found on the PATH", "tolvenar", {"PATH": path}, False),
            ("through a symlink, port relative to the caller", link_to_launcher, None, True),
        ]
        for name, program, env, relative in cases:
            with self.subTest(name):
                cwd = self.fresh_dir()
                if relative:
                    sim = Sim(link=os.path.join(cwd, "radio"))
                    port = "radio"
                else:
                    sim = Sim()
                    port = sim.port
                self.addCleanup(sim.stop)
                panel = self.start([program, port], cwd, env)

                woken = sim.wait_line("RADIO1=", timeout=20)
                self.assertIsNotNone(woken, panel.output)
                # The launcher passes the signal on to the program and ends with its status.
                panel.terminate()
                status = panel.wait_exit()
                out = panel.output
                self.assertEqual(status, 0, out)
                self.assertNotIn("Error al cargar", out)
                self.assertNotIn("Error cargando Font", out)
                self.assertIn("MODO WINDOWS\n", out)

                lines = out.split("\n")
                self.assertEqual(lines[0], "Tolvenar", out)
                # The installed program ran, not some other copy.
                self.assertTrue(os.path.realpath(lines[1]).startswith(os.path.realpath(self.prefix) + os.sep),
                                out)
                self.assertNotEqual(os.path.realpath(lines[1]), os.path.realpath(self.launcher))
                yes = [l[4:] for l in lines if l.startswith("YES ")]
                self.assertEqual(len(yes), 1, out)
                if relative:
                    # Made absolute before the launcher left the caller's folder.
                    self.assertTrue(os.path.isabs(yes[0]), out)
                    self.assertEqual(os.path.basename(yes[0]), "radio")
                    self.assertEqual(os.path.realpath(os.path.dirname(yes[0])), os.path.realpath(cwd))
                else:
                    self.assertEqual(yes[0], sim.port)
                self.assertEqual(os.listdir(cwd), ["radio"] if relative else [])

    def test_launcher_passes_a_failed_start_through(self):
        cases = [("modelo2.png", 1, "Error al cargar modelo2.png\n"),
                 ("seta.ttf", 2, "Error cargando Font\n")]
        for missing, status, message in cases:
            with self.subTest(missing=missing):
                broken = os.path.join(self.tmp, "without " + missing)
                shutil.copytree(self.prefix, broken, symlinks=True)
                self.addCleanup(shutil.rmtree, broken, True)
                os.remove(os.path.join(broken, "share", "tolvenar", missing))
                sim = Sim()
                self.addCleanup(sim.stop)
                panel = self.start([os.path.join(broken, "bin", "tolvenar"), sim.port], self.fresh_dir())
                self.assertEqual(panel.wait_exit(), status, panel.output)
                self.assertIn(message, panel.output)
                self.assertNotIn("RADIO1=", sim.rx_lines())

    def test_desktop_entry_icon_manual_and_emulator_are_installed(self):
        share = os.path.join(self.prefix, "share")
        entry_path = os.path.join(share, "applications", APP_ID + ".desktop")
        desktop = desktop_entry(self, entry_path)
        command = os.path.join(self.prefix, "bin", desktop["Exec"].split()[0])
        self.assertTrue(os.access(command, os.X_OK), command)
        self.assertTrue(os.path.samefile(command, self.launcher))

        hicolor = os.path.join(share, "icons", "hicolor")
        icons = glob.glob(os.path.join(hicolor, "*", "apps", desktop["Icon"] + ".png"))
        sizes = sorted(png_size(icon)[0] for icon in icons)
        self.assertEqual(sizes, [16, 22, 24, 32, 48, 64, 128, 256])
        for icon in icons:
            with self.subTest(icon=icon):
                size = os.path.basename(os.path.dirname(os.path.dirname(icon)))
                self.assertEqual("%dx%d" % png_size(icon), size, icon)
                check_icon_shape(self, icon)
        svg = os.path.join(hicolor, "scalable", "apps", desktop["Icon"] + ".svg")
        with open(svg, encoding="utf-8") as f:
            self.assertIn("<svg", f.read(), svg)

        metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
        check_metainfo(self, metainfo, os.path.basename(entry_path))

        for page in ["tolvenar", "tolvenar-sim"]:
            r = subprocess.run(["man", "--manpath=" + os.path.join(share, "man"), "-w", page],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.realpath(r.stdout.strip()).startswith(os.path.realpath(share)))

        data = os.listdir(os.path.join(share, "tolvenar"))
        self.assertTrue([f for f in data if "licen" in f.lower() or "ofl" in f.lower()
                         or "copying" in f.lower()], data)

        # Installed under the project's name, it calls itself by it.
        r = subprocess.run([os.path.join(self.prefix, "bin", "tolvenar-sim"), "--help"], capture_output=True,
                           text=True, timeout=30)
        self.assertTrue(r.stdout.startswith("usage: tolvenar-sim [options]\n"), r.stdout)
        sim = subprocess.Popen([os.path.join(self.prefix, "bin", "tolvenar-sim")], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        try:
            port = sim.stdout.readline().strip()
            self.assertTrue(port.startswith("/dev/"), port)
        finally:
            sim.send_signal(signal.SIGTERM)
            self.assertEqual(sim.wait(10), 0)
            sim.stdout.close()

    def test_installed_documents_name_the_installed_programs(self):
        paths = sorted(os.path.join(folder, name) for top in DOCUMENT_FOLDERS
                       for folder, _, names in os.walk(os.path.join(self.prefix, top)) for name in names)
        read = [os.path.relpath(p, self.prefix) for p in paths]
        for page in ["tolvenar", "tolvenar-ctl", "tolvenar-sim"]:
            self.assertIn("share/man/man1/%s.1" % page, read)
        guide = os.path.join(self.prefix, "share", "doc", "tolvenar-firmware", "firmware.md")
        skip_unless_installed(self, os.path.exists(guide), "the firmware and its guide were not built")
        self.assertIn("share/man/man1/tolvenar-board.1", read)
        self.assertIn("share/doc/tolvenar-firmware/wiring.svg", read)
        self.assertEqual(build_tree_names(paths, self.prefix) + build_tree_names(debian_documents(), SOURCE), [])
        # The guide does name the programs, by their installed names.
        text = document_text(guide)
        for name in ["tolvenar-sim", "tolvenar-board", "tolvenar-ctl", "/usr/share/tolvenar/firmware/"]:
            self.assertIn(name, text)

    def test_installed_board_runs_the_installed_firmware(self):
        board = os.path.join(self.prefix, "bin", "tolvenar-board")
        skip_unless_installed(self, os.path.exists(board), "radio-board was not built")
        share = os.path.join(self.prefix, "share")
        self.assertEqual(sorted(os.listdir(os.path.join(share, "tolvenar", "firmware"))),
                         ["firmware.hex", "flash-firmware.sh"])
        self.assertEqual(os.listdir(os.path.join(self.prefix, "lib", "tolvenar", "firmware")),
                         ["firmware.elf"])
        r = subprocess.run(["man", "--manpath=" + os.path.join(share, "man"), "-w", "tolvenar-board"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Installed under the project's name, it calls itself by it, in its usage and its messages.
        r = subprocess.run([board, "--help"], capture_output=True, text=True, timeout=30)
        self.assertTrue(r.stdout.startswith("usage: tolvenar-board [options] "), r.stdout)
        r = subprocess.run([board, "a.hex", "b.hex"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertTrue(r.stderr.startswith("tolvenar-board: unexpected argument: b.hex\nusage: tolvenar-board "),
                        r.stderr)
        # Answered once the firmware has started in it.
        running = Board(program=board, cwd=self.fresh_dir())
        try:
            self.assertTrue(running.port.startswith("/dev/"), running.port)
            self.assertTrue(running.kind("START"), "the firmware did not start")
            line = Line(running.port)
            try:
                self.assertEqual(line.ask("RADIO1=\n", replies=1), "OK\r\n")
            finally:
                line.close()
        finally:
            self.assertEqual(running.stop(), 0)
            running.cleanup()


if __name__ == "__main__":
    unittest.main()
