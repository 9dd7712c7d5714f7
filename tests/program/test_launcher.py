"""The installed `tolvenar` launcher: its help and version, which never start the program,
and its one-line hint on stderr when this user may not open the port, checked as a user
without the right (root drops to nobody; mode-000 port files)."""

import grp
import pwd
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import Sim
from test_install import cmake_install
from test_manpages import SOURCE, port_names, section, unescape

FIX = "add yourself to the group that owns it, e.g. dialout, and log in again"
# Where the port's group may not read and write it either.
NO_GROUP = ("no group may, so joining one cannot help; root can let a group use it (chmod 660, or a udev "
            "rule with GROUP=\"dialout\", MODE=\"0660\"), then join that group")
NOBODY = 65534
AS_ROOT = os.geteuid() == 0


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tolvenar\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def search_table():
    return port_names()


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def can_unshare_mounts():
    if not AS_ROOT or not (shutil.which("unshare") and shutil.which("mount")):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=30).returncode == 0


# Runs the rest of the command line with a private /dev made of the folder $1 (plus the
# real /dev/null), as nobody.
WITH_FAKE_DEV = """set -e
mount --bind /dev/null "$1/null"
mount --rbind "$1" /dev
shift
exec setpriv --reuid=%d --regid=%d --clear-groups "$@"
""" % (NOBODY, NOBODY)


class Launcher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tolvenar-launcher-")
        # Open to every user: the hint cases run the launcher as nobody.
        os.chmod(cls.tmp, 0o755)
        cls.prefix = os.path.join(cls.tmp, "prefix")
        r = cmake_install(cls.prefix)
        if r.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        cls.launcher = os.path.join(cls.prefix, "bin", "tolvenar")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_launcher(self, args, launcher=None, as_nobody=False, argv_prefix=(), timeout=60, env=None):
        env = {**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, **(env or {})}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        cwd = tempfile.mkdtemp(prefix="cwd-", dir=self.tmp)
        os.chmod(cwd, 0o755)
        self.addCleanup(shutil.rmtree, cwd, True)
        return subprocess.run([*argv_prefix, launcher or self.launcher, *args], cwd=cwd, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                              preexec_fn=drop_to_nobody if as_nobody and AS_ROOT else None)

    def port_file(self, name, mode):
        folder = tempfile.mkdtemp(prefix="ports-", dir=self.tmp)
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, name)
        open(path, "w").close()
        os.chmod(path, mode)
        return path

    def test_help_and_version_answer_without_starting_the_program(self):
        # A tree without the program: starting it could not succeed.
        tree = os.path.join(self.tmp, "no program")
        shutil.copytree(self.prefix, tree, symlinks=True)
        self.addCleanup(shutil.rmtree, tree, True)
        os.remove(os.path.join(tree, "libexec", "tolvenar", "tolvenar"))
        launcher = os.path.join(tree, "bin", "tolvenar")

        for option in ["--help", "-h"]:
            with self.subTest(option):
                r = self.run_launcher([option], launcher)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith("Usage: tolvenar [PORT]\n"), r.stdout)
                self.assertEqual(re.findall(r"/dev/tty\w+", r.stdout.split("search", 1)[1]), search_table())
                for key in ["Escape", "f full screen", "m window", "man tolvenar"]:
                    self.assertIn(key, r.stdout)
        r = self.run_launcher(["--version"], launcher)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "tolvenar %s\n" % project_version(), ""))

        # Only as the one argument: with two the program is started (and here cannot be).
        r = self.run_launcher(["--help", "x"], launcher)
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("Usage", r.stdout)

    def test_a_named_port_this_user_may_not_open_gets_the_hint(self):
        # (case, port file mode or None for no such file, advice expected or None)
        cases = [("mode 000", 0o000, NO_GROUP), ("read only", 0o444, NO_GROUP), ("owner only", 0o600, NO_GROUP),
                 ("its group may", 0o660, FIX), ("read and write", 0o666, None), ("missing", None, None)]
        for name, mode, advice in cases:
            with self.subTest(name):
                if mode is None:
                    port = os.path.join(self.tmp, "no such port")
                else:
                    port = self.port_file("ttyUSB9", mode)
                r = self.run_launcher([port], as_nobody=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                # The program ran as usual and gave up on the port itself.
                self.assertTrue(r.stdout.startswith("Tolvenar\n"), r.stdout)
                self.assertTrue(r.stdout.endswith("No RADIO.\n"), r.stdout)
                if advice == FIX:
                    group = grp.getgrgid(os.stat(port).st_gid).gr_name
                    self.assertEqual(r.stderr, "tolvenar: no permission to read and write %s (group %s): %s\n"
                                     % (port, group, FIX))
                elif advice == NO_GROUP:
                    owner = pwd.getpwuid(os.stat(port).st_uid).pw_name
                    self.assertEqual(r.stderr, "tolvenar: no permission to read and write %s (mode %03o, owner %s): %s\n"
                                     % (port, mode, owner, NO_GROUP))
                else:
                    self.assertEqual(r.stderr, "")

    def test_the_launcher_needs_nothing_from_the_path(self):
        env_path = {"PATH": "/nonexistent"}
        r = self.run_launcher(["--version"], env=env_path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = self.run_launcher([os.path.join(self.tmp, "no such port")], env=env_path)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertTrue(r.stdout.startswith("Tolvenar\n") and r.stdout.endswith("No RADIO.\n"), r.stdout)

    @unittest.skipUnless(AS_ROOT, "needs root to become a user without the right")
    def test_a_real_serial_device_of_another_user_gets_the_hint(self):
        # radio-sim's pseudo-terminal belongs to root (mode 600 or 620): nobody may not read it.
        sim = Sim()
        self.addCleanup(sim.stop)
        if os.stat(sim.port).st_mode & (stat.S_IROTH | stat.S_IWOTH) == stat.S_IROTH | stat.S_IWOTH:
            self.skipTest("pseudo-terminals are open to every user here")
        r = self.run_launcher([sim.port], as_nobody=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("No RADIO.\n", r.stdout)
        # Its group (tty) may write to it at most, not read it: joining that group cannot help.
        self.assertEqual(r.stderr, "tolvenar: no permission to read and write %s (mode %03o, owner root): %s\n"
                         % (sim.port, os.stat(sim.port).st_mode & 0o777, NO_GROUP))
        self.assertEqual(sim.rx_lines(), [])

    @unittest.skipUnless(can_unshare_mounts(), "needs root and a private mount namespace for a made-up /dev")
    def test_the_search_hints_only_when_no_existing_port_can_be_opened(self):
        table = search_table()
        # (case, {device: mode}, devices named by the hint in this order or None)
        cases = [
            ("none usable", {table[8]: 0o000, table[1]: 0o000}, [table[1], table[8]]),
            ("one usable", {table[1]: 0o000, table[6]: 0o666}, None),
            ("none there", {}, None),
        ]
        for name, devices, hinted in cases:
            with self.subTest(name):
                dev = tempfile.mkdtemp(prefix="dev-", dir=self.tmp)
                os.chmod(dev, 0o755)
                self.addCleanup(shutil.rmtree, dev, True)
                open(os.path.join(dev, "null"), "w").close()
                for device, mode in devices.items():
                    path = os.path.join(dev, os.path.basename(device))
                    open(path, "w").close()
                    os.chmod(path, mode)
                r = self.run_launcher([], argv_prefix=["unshare", "-m", "sh", "-c", WITH_FAKE_DEV, "sh", dev])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Radio no found \n", r.stdout)
                if hinted:
                    self.assertEqual(r.stderr, "tolvenar: no permission to read and write %s: %s\n"
                                     % (", ".join(hinted), NO_GROUP))
                else:
                    self.assertEqual(r.stderr, "")

    def test_the_manual_documents_the_options_and_the_hint(self):
        options = " ".join(section("tolvenar.1", "OPTIONS"))
        for option in ["\\-h", "\\-\\-help", "\\-\\-version"]:
            self.assertIn(option, options)
        # The page's examples are the lines the launcher prints, with their port and group.
        page = unescape("\n".join(section("tolvenar.1", "DIAGNOSTICS")) + "\n")
        for mode, advice in [(0o660, FIX), (0o600, NO_GROUP)]:
            port = self.port_file("ttyUSB0", mode)
            r = self.run_launcher([port], as_nobody=True)
            group = grp.getgrgid(os.stat(port).st_gid).gr_name
            hint = r.stderr.replace(port, "/dev/ttyUSB0").replace("(group %s)" % group, "(group dialout)")
            self.assertTrue(hint.startswith("tolvenar: ") and hint.endswith(advice + "\n"), r.stderr)
            self.assertIn(hint, page)


if __name__ == "__main__":
    unittest.main()
