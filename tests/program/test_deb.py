"""The Debian packages (TOLVENAR_DEB names the panel's, tolvenar_*.deb; the simulated
board's and the firmware's lie beside it; scripts/build-deb.sh builds them): installed on
this machine with dpkg -i as root, /usr/bin/tolvenar run against the installed
tolvenar-sim from a folder without the assets, the desktop entry and the manual checked,
then removed, leaving nothing of them behind."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import BUILD_DIR, Panel, Sim
from test_install import APP_ID, DOCUMENT_FOLDERS, build_tree_names, check_metainfo, desktop_entry

DEB = os.environ.get("TOLVENAR_DEB")
PACKAGES = ["tolvenar", "tolvenar-board", "tolvenar-firmware"]
# A test must not take the machine's own installation away.
ALREADY_INSTALLED = any(subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                       text=True).stdout.startswith("install ok") for p in PACKAGES)


def package_file(name):
    """The .deb of one of the packages, beside the panel's."""
    folder, base = os.path.split(DEB)
    version_arch = base.split("_", 1)[1]
    if name == "tolvenar-firmware":
        version_arch = version_arch.rsplit("_", 1)[0] + "_all.deb"
    return os.path.join(folder, "%s_%s" % (name, version_arch))


def dpkg(*args):
    """dpkg with these arguments, waiting while another package tool holds the lock."""
    deadline = time.monotonic() + 600
    while True:
        r = subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=600,
                           env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if "lock" not in r.stderr or time.monotonic() > deadline:
            return r
        time.sleep(2)


def installed_files(package="tolvenar"):
    r = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    return [line for line in r.stdout.split("\n") if line.startswith("/")]


def field(name, package="tolvenar"):
    return subprocess.run(["dpkg-deb", "-f", package_file(package), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def depends(package):
    return {re.split(r"[ (]", d.strip())[0] for d in field("Depends", package).split(",")}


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
        r = dpkg("-i", *[package_file(p) for p in PACKAGES])
        self.addCleanup(dpkg, "--purge", *PACKAGES)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        files = [f for p in PACKAGES for f in installed_files(p)]
        with self.subTest("contents"):
            self.check_contents(files)
        with self.subTest("dependencies"):
            self.check_dependencies()
        with self.subTest("runs"):
            self.check_runs()
        with self.subTest("desktop entry and manual"):
            self.check_desktop_entry_and_manual()
        with self.subTest("documents"):
            # Every document and manual page of the packages speaks of the installed programs.
            documents = [f for f in files if f.startswith(tuple("/usr/%s/" % d for d in DOCUMENT_FOLDERS))
                         and os.path.isfile(f)]
            self.assertIn("/usr/share/doc/tolvenar-firmware/firmware.md", documents)
            self.assertEqual(build_tree_names(documents, "/"), [])

        r = dpkg("--purge", *PACKAGES)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual([f for p in PACKAGES for f in installed_files(p)], [])
        for folder in ["/usr/share/tolvenar", "/usr/libexec/tolvenar", "/usr/lib/tolvenar"] + \
                ["/usr/share/doc/" + p for p in PACKAGES]:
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
        # Each package holds its part, whatever the test build has: the simulated board
        # alone needs simavr, the firmware is the same for every architecture.
        parts = {
            "tolvenar": ["/usr/bin/tolvenar", "/usr/bin/tolvenar-sim", "/usr/libexec/tolvenar/tolvenar",
                         "/usr/share/tolvenar/seta.ttf", "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                         "/usr/share/icons/hicolor/scalable/apps/tolvenar.svg"],
            "tolvenar-board": ["/usr/bin/tolvenar-board", "/usr/share/man/man1/tolvenar-board.1.gz"],
            "tolvenar-firmware": ["/usr/lib/tolvenar/firmware/firmware.elf",
                                  "/usr/share/tolvenar/firmware/firmware.hex",
                                  "/usr/share/tolvenar/firmware/flash-firmware.sh",
                                  "/usr/share/doc/tolvenar-firmware/firmware.md"],
        }
        for package, paths in parts.items():
            held = installed_files(package)
            for path in paths + ["/usr/share/doc/%s/copyright" % package, "/usr/share/doc/%s/changelog.gz" % package]:
                self.assertIn(path, held, package)
        for old in ["/usr/bin/radio-sim", "/usr/bin/radio-board"]:
            self.assertNotIn(old, files)
        self.assertEqual(field("Architecture", "tolvenar-firmware"), "all")
        self.assertIn("avrdude", field("Suggests", "tolvenar-firmware"))
        self.assertIn("tolvenar-firmware", depends("tolvenar-board"))
        simavr = {d for d in depends("tolvenar") | depends("tolvenar-firmware") if "simavr" in d or "libelf" in d}
        self.assertEqual(simavr, set())
        with open("/usr/share/doc/tolvenar/copyright", encoding="utf-8") as f:
            copyright = f.read()
        self.assertIn("Files: assets/seta.ttf", copyright)
        self.assertIn("Red Hat", copyright)
        self.assertIn("/usr/share/common-licenses/GPL-2", copyright)
        self.assertIn("Files: *\nCopyright: 2026 The Tolvenar developers\nLicense: Expat\n", copyright)
        self.assertNotIn("rights are reserved", copyright)

    def check_dependencies(self):
        # Every library the programs link comes from a package the package depends on.
        for package, program in [("tolvenar", "/usr/libexec/tolvenar/tolvenar"), ("tolvenar", "/usr/bin/tolvenar-sim"),
                                 ("tolvenar-board", "/usr/bin/tolvenar-board")]:
            dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                                     check=True).stdout
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
            self.assertIn("libc.so.6", needed)
            loaded = dict(re.findall(r"^\s*(\S+) => (/\S+)", subprocess.run(
                ["ldd", program], capture_output=True, text=True, check=True,
                env=env_without_extra_libraries()).stdout, re.M))
            for lib in needed:
                with self.subTest(program=program, library=lib):
                    self.assertIn(owner_package(loaded[lib]), depends(package))

    def check_runs(self):
        r = subprocess.run(["/usr/bin/tolvenar", "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.stdout, "tolvenar %s\n" % field("Version"))

        cwd = tempfile.mkdtemp(prefix="tolvenar-empty-")
        self.addCleanup(shutil.rmtree, cwd, True)
        sim = Sim(program="/usr/bin/tolvenar-sim")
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

        for page in ["tolvenar", "tolvenar-sim", "tolvenar-board"]:
            r = subprocess.run(["man", "-w", page], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.stdout.strip(), "/usr/share/man/man1/%s.1.gz" % page, r.stderr)
            r = subprocess.run(["man", "--warnings", page], capture_output=True, text=True, timeout=60,
                               env={**os.environ, "MANWIDTH": "80"})
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn("SYNOPSIS", r.stdout)


if __name__ == "__main__":
    unittest.main()
