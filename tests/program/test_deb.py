"""The Debian package (TOLVENAR_DEB names it; scripts/build-deb.sh builds it): installed
on this machine with dpkg -i as root, /usr/bin/tolvenar run against the installed
radio-sim from a folder without the assets, the desktop entry and the manual checked,
then removed, leaving nothing of it behind."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import BUILD_DIR, Panel, Sim
from test_install import APP_ID, check_metainfo, desktop_entry

DEB = os.environ.get("TOLVENAR_DEB")
# A test must not take the machine's own installation away.
ALREADY_INSTALLED = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "tolvenar"], capture_output=True,
                                   text=True).stdout.startswith("install ok")


def dpkg(*args):
    """dpkg with these arguments, waiting while another package tool holds the lock."""
    deadline = time.monotonic() + 600
    while True:
        r = subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=600,
                           env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if "lock" not in r.stderr or time.monotonic() > deadline:
            return r
        time.sleep(2)


def installed_files():
    r = subprocess.run(["dpkg", "-L", "tolvenar"], capture_output=True, text=True)
    return [line for line in r.stdout.split("\n") if line.startswith("/")]


def field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def owner_package(path):
    """The package that holds a file, whether dpkg knows it by its /usr-merged name or not."""
    real = os.path.realpath(path)
    for name in [path, real, re.sub(r"^/usr(?=/lib)", "", real)]:
        r = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.split(":")[0]
    return None


def env_without_extra_libraries():
    return {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}


@unittest.skipUnless(DEB, "no package given (TOLVENAR_DEB); scripts/build-deb.sh builds one")
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
@unittest.skipIf(ALREADY_INSTALLED, "tolvenar is installed on this machine already")
class Package(unittest.TestCase):
    def test_installs_runs_and_removes_cleanly(self):
        r = dpkg("-i", DEB)
        self.addCleanup(dpkg, "--purge", "tolvenar")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        files = installed_files()
        with self.subTest("contents"):
            self.check_contents(files)
        with self.subTest("dependencies"):
            self.check_dependencies()
        with self.subTest("runs"):
            self.check_runs()
        with self.subTest("desktop entry and manual"):
            self.check_desktop_entry_and_manual()

        r = dpkg("--purge", "tolvenar")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(installed_files(), [])
        for folder in ["/usr/share/tolvenar", "/usr/libexec/tolvenar", "/usr/share/doc/tolvenar"]:
            self.assertFalse(os.path.exists(folder), folder)
        left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [])

    def check_contents(self, files):
        # Whatever the install rules install is in the package, manual pages compressed.
        tmp = tempfile.mkdtemp(prefix="tolvenar-rules-")
        self.addCleanup(shutil.rmtree, tmp, True)
        r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", os.path.join(tmp, "usr")],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        expected = []
        for root, _, names in os.walk(tmp):
            for name in names:
                path = "/" + os.path.relpath(os.path.join(root, name), tmp)
                expected.append(path + ".gz" if path.startswith("/usr/share/man/") else path)
        self.assertEqual(sorted(set(expected) - set(files)), [])
        # The board and its firmware are in every package, whatever the test build has.
        for path in ["/usr/bin/radio-board", "/usr/lib/tolvenar/firmware/firmware.elf",
                     "/usr/share/tolvenar/firmware/firmware.hex", "/usr/share/man/man1/radio-board.1.gz",
                     "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                     "/usr/share/icons/hicolor/scalable/apps/tolvenar.svg"]:
            self.assertIn(path, files)
        for doc in ["copyright", "changelog.gz"]:
            self.assertIn("/usr/share/doc/tolvenar/" + doc, files)
        with open("/usr/share/doc/tolvenar/copyright", encoding="utf-8") as f:
            copyright = f.read()
        self.assertIn("Files: assets/seta.ttf", copyright)
        self.assertIn("Red Hat", copyright)
        self.assertIn("/usr/share/common-licenses/GPL-2", copyright)
        self.assertIn("Files: *\nCopyright: 2026 The Tolvenar developers\nLicense: Expat\n", copyright)
        self.assertNotIn("rights are reserved", copyright)

    def check_dependencies(self):
        # Every library the programs link comes from a package the package depends on.
        depends = {re.split(r"[ (]", d.strip())[0] for d in field("Depends").split(",")}
        for program in ["/usr/libexec/tolvenar/tolvenar", "/usr/bin/radio-sim"]:
            dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                                     check=True).stdout
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
            self.assertIn("libc.so.6", needed)
            loaded = dict(re.findall(r"^\s*(\S+) => (/\S+)", subprocess.run(
                ["ldd", program], capture_output=True, text=True, check=True,
                env=env_without_extra_libraries()).stdout, re.M))
            for lib in needed:
                with self.subTest(program=program, library=lib):
                    self.assertIn(owner_package(loaded[lib]), depends)

    def check_runs(self):
        r = subprocess.run(["/usr/bin/tolvenar", "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.stdout, "tolvenar %s\n" % field("Version"))

        cwd = tempfile.mkdtemp(prefix="tolvenar-empty-")
        self.addCleanup(shutil.rmtree, cwd, True)
        sim = Sim(program="/usr/bin/radio-sim")
        self.addCleanup(sim.stop)
        panel = Panel(argv=["tolvenar", sim.port], cwd=cwd,
                      env={**env_without_extra_libraries(), "PATH": "/usr/bin:/bin"})
        self.addCleanup(panel.kill)
        self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        out = panel.output
        self.assertEqual(out.split("\n")[:2], ["Tolvenar", "/usr/libexec/tolvenar/tolvenar"], out)
        self.assertIn("MODO WINDOWS\n", out)
        self.assertNotIn("Error", out)
        self.assertEqual(os.listdir(cwd), [])

    def check_desktop_entry_and_manual(self):
        entry_path = "/usr/share/applications/%s.desktop" % APP_ID
        desktop = desktop_entry(self, entry_path)
        self.assertEqual(shutil.which(desktop["Exec"].split()[0], path="/usr/bin"), "/usr/bin/tolvenar")
        self.assertTrue([f for f in installed_files() if f.startswith("/usr/share/icons/")
                         and f.endswith("/" + desktop["Icon"] + ".png")])
        check_metainfo(self, "/usr/share/metainfo/%s.metainfo.xml" % APP_ID, os.path.basename(entry_path))

        for page in ["tolvenar", "radio-sim"]:
            r = subprocess.run(["man", "-w", page], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.stdout.strip(), "/usr/share/man/man1/%s.1.gz" % page, r.stderr)
            r = subprocess.run(["man", "--warnings", page], capture_output=True, text=True, timeout=60,
                               env={**os.environ, "MANWIDTH": "80"})
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn("SYNOPSIS", r.stdout)


if __name__ == "__main__":
    unittest.main()
