"""The installed `tolvenar` launcher: its help and version, which never start the program;
its one-line hint on stderr when this user may not open the port, checked as a user
without the right (root drops to nobody; mode-000 port files); what it says after a start
that opened no window, on stderr only, with the program's status kept; the wait for a key
when started from the desktop; `--demo` on the emulator the panel carries, in a real
window under Xvfb, ending with the panel however either ends; a port named relative to a folder whose name ends in a line feed."""

import configparser
import fcntl
import grp
import pwd
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import (BOXES, Image, Picocom, Sim, Xvfb, box_shows, close_window, find_window, screenshot, wait_until,
                     window_origin, xdotool)
from test_install import APP_ID, cmake_install
from test_manpages import SOURCE, port_names, section, unescape

FIX = "add yourself to the group that owns it, e.g. dialout, and log in again"
# Where the port's group may not read and write it either.
NO_GROUP = ("no group may, so joining one cannot help; root can let a group use it (chmod 660, or a udev "
            "rule with GROUP=\"dialout\", MODE=\"0660\"), then join that group")
NOBODY = 65534
# What the launcher adds after a start that opened no window.
DEMO_STEP = "try the panel without a board: tolvenar --demo"
PORTS_STEP = "see the serial ports and what holds them: tolvenar-ctl ports"
SEARCH_STEPS = ["plug the board in (with a USB cable that carries data), then start Tolvenar again",
                "name its port: tolvenar /dev/ttyACM0", PORTS_STEP, DEMO_STEP]
MISSING_STEPS = ["plug the board in, or check the port's name", PORTS_STEP, DEMO_STEP]
EMPTY_STEPS = ["name the board's port, e.g. tolvenar /dev/ttyACM0, or give no name to search the serial ports",
               PORTS_STEP, DEMO_STEP]
HELD_STEPS = ["if another program has it open (a serial monitor, the Arduino IDE, another Tolvenar), close that "
              "program and start again", PORTS_STEP, "if it is not the board's port, name another one", DEMO_STEP]
PROMPT = "Press a key to close this window."
AS_ROOT = os.geteuid() == 0


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tolvenar\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def search_table():
    return port_names()


def next_steps(head, *steps):
    return "tolvenar: %s. What next:\n" % head + "".join("  - %s\n" % step for step in steps)


def children(pid):
    """The processes whose parent is pid: {pid: the real path of their program}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == pid:
                found[int(entry)] = os.path.realpath("/proc/%s/exe" % entry)
        except OSError:
            continue
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def hint_line(stderr):
    """The permission hint the launcher prints before the program's lines, or ""."""
    first = stderr.split("\n", 1)[0]
    return first + "\n" if first.startswith("tolvenar: no permission to read and write ") else ""


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def can_unshare_mounts():
    if not AS_ROOT or not (shutil.which("unshare") and shutil.which("mount")):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=30).returncode == 0


# Runs the rest of the command line with a private /dev made of the folder $1 (plus the
# real /dev/null and /dev/fd), as nobody.
WITH_FAKE_DEV = """set -e
mount --bind /dev/null "$1/null"
ln -s /proc/self/fd "$1/fd"
mount --rbind "$1" /dev
shift
exec setpriv --reuid=%d --regid=%d --clear-groups "$@"
""" % (NOBODY, NOBODY)


def install_for(cls, name):
    """An installed tree for a test class: cls.tmp, cls.prefix in it, cls.launcher."""
    cls.tmp = tempfile.mkdtemp(prefix=name)
    # Open to every user: the hint cases run the launcher as nobody.
    os.chmod(cls.tmp, 0o755)
    cls.prefix = os.path.join(cls.tmp, "prefix")
    r = cmake_install(cls.prefix)
    if r.returncode != 0:
        shutil.rmtree(cls.tmp, ignore_errors=True)
        raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
    cls.launcher = os.path.join(cls.prefix, "bin", "tolvenar")


class Launcher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install_for(cls, "tolvenar-launcher-")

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
        for option in ["--version", "-V"]:
            with self.subTest(option):
                r = self.run_launcher([option], launcher)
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
                    self.assertEqual(hint_line(r.stderr), "tolvenar: no permission to read and write %s (group %s): %s\n"
                                     % (port, group, FIX))
                elif advice == NO_GROUP:
                    owner = pwd.getpwuid(os.stat(port).st_uid).pw_name
                    self.assertEqual(hint_line(r.stderr), "tolvenar: no permission to read and write %s (mode %03o, owner %s): %s\n"
                                     % (port, mode, owner, NO_GROUP))
                else:
                    self.assertEqual(hint_line(r.stderr), "")

    def test_the_launcher_needs_nothing_from_the_path(self):
        env_path = {"PATH": "/nonexistent"}
        r = self.run_launcher(["--version"], env=env_path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = self.run_launcher(["--help"], env=env_path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, self.run_launcher(["--help"]).stdout)
        port = os.path.join(self.tmp, "no such port")
        r = self.run_launcher([port], env=env_path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(r.stdout.startswith("Tolvenar\n") and r.stdout.endswith("No RADIO.\n"), r.stdout)
        self.assertEqual(r.stderr, next_steps("there is no port %s" % port, *MISSING_STEPS))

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
        self.assertEqual(hint_line(r.stderr), "tolvenar: no permission to read and write %s (mode %03o, owner root): %s\n"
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
                steps = list(SEARCH_STEPS)
                if hinted:
                    fix = "no permission to read and write %s: %s" % (", ".join(hinted), NO_GROUP)
                    self.assertEqual(hint_line(r.stderr), "tolvenar: %s\n" % fix)
                    steps.insert(1, fix)
                else:
                    self.assertEqual(hint_line(r.stderr), "")
                # After the program's own lines, what to do next, with the fix where it applies.
                self.assertTrue(r.stdout.endswith("No RADIO -1\n"), r.stdout)
                self.assertEqual(r.stderr[len(hint_line(r.stderr)):],
                                 next_steps("no board answered on the serial ports", *steps))

    def test_a_start_without_a_window_says_what_next_on_stderr(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        # Another program holding the emulator's port with a lock, as picocom does: the panel
        # refuses it at once, whatever the machine's load does to its look for other holders.
        holder = os.open(sim.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        with open("/proc/self/comm") as f:
            held_by = f.read().strip()
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        missing = os.path.join(self.tmp, "no such port")
        group_port = self.port_file("ttyUSB7", 0o660)
        group = grp.getgrgid(os.stat(group_port).st_gid).gr_name
        # (case, port, as nobody, head, steps)
        cases = [
            ("no such port", missing, False, "there is no port %s" % missing, MISSING_STEPS),
            ("no permission", group_port, True, "no permission to use %s" % group_port,
             ["join the group %s: sudo adduser nobody %s, then log out and in again" % (group, group),
              PORTS_STEP, DEMO_STEP]),
            ("held by another program", sim.port, False, "%s could not be used" % sim.port,
             ["close %s (pid %d), which holds %s" % (held_by, os.getpid(), sim.port), *HELD_STEPS[1:]]),
            # A script's unset variable: a name, never the caller's folder, and no search.
            ("the empty name", "", False, "the empty name names no port", EMPTY_STEPS),
        ]
        for name, port, as_nobody, head, steps in cases:
            if as_nobody and not AS_ROOT:
                continue
            with self.subTest(name):
                r = self.run_launcher([port], as_nobody=as_nobody)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                # Standard output is the program's own, ending with its last line.
                self.assertTrue(r.stdout.startswith("Tolvenar\n"), r.stdout)
                self.assertTrue(r.stdout.endswith("\nNo RADIO.\n"), r.stdout)
                self.assertEqual(r.stdout.splitlines()[2], port, "the name the panel was given")
                self.assertNotIn("tolvenar:", r.stdout)
                errors = r.stderr[len(hint_line(r.stderr)):]
                if port == sim.port:
                    # The panel names the holder (this test) before the launcher's steps.
                    named = "%s: skipped: held by %s (pid %d)\n" % (port, held_by, os.getpid())
                    self.assertTrue(errors.startswith(named), errors)
                    errors = errors[len(named):]
                self.assertEqual(errors, next_steps(head, *steps))
        self.assertEqual(sim.rx_lines(), [])

    def test_a_port_picocom_holds_is_named_first_of_the_steps(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        monitor = Picocom(self, sim.port)
        r = self.run_launcher([sim.port])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(r.stdout.endswith("%s\nNo RADIO.\n" % sim.port), r.stdout)
        self.assertEqual(r.stderr, "%s: skipped: held by picocom (pid %d)\n" % (sim.port, monitor.proc.pid) +
                         next_steps("%s could not be used" % sim.port,
                                    "close picocom (pid %d), which holds %s" % (monitor.proc.pid, sim.port),
                                    *HELD_STEPS[1:]))
        self.assertEqual(sim.rx_lines(), [])

    def test_a_terminal_start_keeps_the_programs_output_and_status(self):
        program = os.path.join(self.prefix, "libexec", "tolvenar", "tolvenar")
        data = os.path.join(self.prefix, "share", "tolvenar")
        env = {**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, "SDL_VIDEODRIVER": "dummy"}
        port = os.path.join(self.tmp, "no such port")
        direct = subprocess.run([program, port], cwd=data, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        launched = subprocess.run([self.launcher, port], cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
        self.assertEqual((launched.returncode, launched.stdout), (direct.returncode, direct.stdout))
        self.assertEqual(launched.stderr.decode(), next_steps("there is no port %s" % port, *MISSING_STEPS))
        # Started with its standard input closed, it says the same and nothing more.
        closed = subprocess.run([self.launcher, port], cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60, preexec_fn=lambda: os.close(0))
        self.assertEqual((closed.returncode, closed.stdout, closed.stderr),
                         (launched.returncode, launched.stdout, launched.stderr))

        # (case, how the run is ended, the launcher's status)
        ends = [("SIGTERM to the launcher", "launcher", 0), ("the program killed", "program", -signal.SIGKILL)]
        for name, target, status in ends:
            with self.subTest(name):
                sim = Sim()
                self.addCleanup(sim.stop)
                proc = subprocess.Popen([self.launcher, sim.port], cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(proc.kill)
                self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20))
                if target == "launcher":
                    proc.send_signal(signal.SIGTERM)
                else:
                    (panel,) = children(proc.pid)
                    os.kill(panel, signal.SIGKILL)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, status, out + err)
                # The window had opened: nothing added.
                self.assertEqual(err, b"")
                self.assertIn(b"MODO WINDOWS\n", out)

    def run_on_pty(self, args, env=None):
        """The launcher on a terminal, as a terminal window starts it: (process, pty master)."""
        import pty
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = {**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, "SDL_VIDEODRIVER": "dummy", **(env or {})}
        proc = subprocess.Popen([self.launcher, *args], cwd=self.tmp, env=env, stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        os.close(slave)
        self.addCleanup(proc.kill)
        return proc, master

    @staticmethod
    def read_until(master, text, timeout=30):
        out = b""
        deadline = time.monotonic() + timeout
        while text.encode() not in out and time.monotonic() < deadline:
            import select
            if select.select([master], [], [], 0.2)[0]:
                try:
                    out += os.read(master, 4096)
                except OSError:
                    break
        return out.decode(errors="replace")

    def test_started_from_the_desktop_a_failed_start_waits_for_a_key(self):
        port = os.path.join(self.tmp, "no such port")
        proc, master = self.run_on_pty(["--from-desktop", port])
        out = self.read_until(master, PROMPT)
        self.assertIn("No RADIO.", out)
        self.assertIn(next_steps("there is no port %s" % port, *MISSING_STEPS).replace("\n", "\r\n"), out)
        self.assertIn(PROMPT, out)
        # The program has ended; the launcher keeps the window open until a key comes.
        time.sleep(1)
        self.assertIsNone(proc.poll())
        self.assertEqual(list(children(proc.pid).values()), [])
        os.write(master, b"x")
        self.assertEqual(proc.wait(10), 0)

        # From a terminal it does not wait.
        proc, master = self.run_on_pty([port])
        self.assertEqual(proc.wait(30), 0)
        self.assertNotIn(PROMPT, self.read_until(master, PROMPT, timeout=1))

        # From the desktop, a window that opened and closed again is no failed start.
        sim = Sim()
        self.addCleanup(sim.stop)
        proc, master = self.run_on_pty(["--from-desktop", sim.port])
        self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0)
        self.assertNotIn(PROMPT, self.read_until(master, PROMPT, timeout=1))

    def test_a_relative_port_in_a_folder_whose_name_ends_in_a_line_feed(self):
        # The right folder and its look-alike without the line feed, each with a port named
        # "radio" on an emulator of its own.
        parent = tempfile.mkdtemp(prefix="lf-", dir=self.tmp)
        right, alike = os.path.join(parent, "ports\n"), os.path.join(parent, "ports")
        os.mkdir(right)
        os.mkdir(alike)
        sim_right = Sim(link=os.path.join(right, "radio"))
        self.addCleanup(sim_right.stop)
        sim_alike = Sim(link=os.path.join(alike, "radio"))
        self.addCleanup(sim_alike.stop)
        env = {**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, "SDL_VIDEODRIVER": "dummy"}
        proc = subprocess.Popen([self.launcher, "radio"], cwd=right, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(proc.kill)
        woken = sim_right.wait_line("RADIO1=", timeout=20)
        proc.send_signal(signal.SIGTERM)
        out = proc.communicate(timeout=30)[0].decode()
        self.assertIsNotNone(woken, out)
        self.assertIn("\nYES %s\n" % os.path.join(right, "radio"), out)
        self.assertEqual(sim_alike.rx_lines(), [])
        self.assertEqual(proc.returncode, 0, out)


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
            hint = hint_line(r.stderr).replace(port, "/dev/ttyUSB0").replace("(group %s)" % group, "(group dialout)")
            self.assertTrue(hint.startswith("tolvenar: ") and hint.endswith(advice + "\n"), r.stderr)
            self.assertIn(hint, page)


class Demo(unittest.TestCase):
    """`tolvenar --demo` in a real window: the panel on the module's emulator it carries
    (a tolvenar-sim on the PATH is not used, nor the one installed beside the launcher), a
    single process, so nothing is left behind however the panel or the launcher ends."""

    @classmethod
    def setUpClass(cls):
        install_for(cls, "tolvenar-demo-")
        cls.decoys = os.path.join(cls.tmp, "decoys")
        os.mkdir(cls.decoys)
        with open(os.path.join(cls.decoys, "tolvenar-sim"), "w") as f:
            f.write("#!/bin/sh\necho decoy >&2\nexit 1\n")
        os.chmod(os.path.join(cls.decoys, "tolvenar-sim"), 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def env(self, display):
        env = {**os.environ, "SDL_AUDIODRIVER": "dummy",
               "PATH": self.decoys + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        if display is None:
            env["SDL_VIDEODRIVER"] = "dummy"
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = display
            env.pop("SDL_VIDEODRIVER", None)
        return env

    def start(self, xvfb):
        # Files, not pipes: the launcher's end is waited for, not the end of its output.
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        proc = subprocess.Popen([self.launcher, "--demo"], cwd=self.tmp, env=self.env(xvfb.display),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        proc.out, proc.err = out, err
        self.addCleanup(proc.kill)
        wid = find_window(xvfb.display, timeout=20)
        return proc, wid, children(proc.pid)

    def ours(self):
        """Every process still running from the installed tree: {pid: its program}."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or not alive(int(entry)):
                continue
            try:
                exe = os.path.realpath("/proc/%s/exe" % entry)
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read().decode("utf-8", "replace")
            except OSError:
                continue
            if exe.startswith(self.prefix + os.sep) or self.prefix + os.sep in cmdline:
                found[int(entry)] = exe
        return found

    def check_desktop_entry_names_the_window(self, xvfb, wid):
        """The desktop entry's StartupWMClass is the window's class, its action runs the demo
        from the desktop, and the window carries an icon for the window manager."""
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop"), encoding="utf-8")
        main = entry["Desktop Entry"]
        self.assertEqual(main["Exec"], "tolvenar --from-desktop")
        self.assertEqual(main["Actions"], "demo;")
        self.assertEqual(entry["Desktop Action demo"]["Exec"], "tolvenar --from-desktop --demo")
        props = subprocess.run(["xprop", "-id", wid, "WM_CLASS", "WM_HINTS", "_NET_WM_ICON"],
                               env={**os.environ, "DISPLAY": xvfb.display}, capture_output=True, text=True,
                               timeout=20).stdout
        self.assertIn('WM_CLASS(STRING) = "%s", "%s"' % (main["StartupWMClass"], main["StartupWMClass"]), props)
        # Classic SDL 1.2 gives the icon as a pixmap in WM_HINTS, SDL 2 under sdl12-compat as _NET_WM_ICON.
        self.assertRegex(props, r"bitmap id # to use for icon: 0x[0-9a-f]+|_NET_WM_ICON\(CARDINAL\) =")

    def test_the_demo_shows_the_panel_and_ends_with_it(self):
        # end: the launcher's status (a signal as subprocess gives it)
        ends = {"Escape": 0, "window closed": 0, "SIGTERM": 0, "SIGKILL of the panel": -signal.SIGKILL,
                "SIGKILL of the launcher": -signal.SIGKILL}
        for end, expected in ends.items():
            with self.subTest(end):
                xvfb = Xvfb()
                self.addCleanup(xvfb.stop)
                proc, wid, kids = self.start(xvfb)
                self.assertIsNotNone(wid, "no window")
                # The launcher runs the panel and nothing else; the panel starts nothing.
                self.assertEqual([os.path.basename(exe) for exe in kids.values()], ["tolvenar"], kids)
                panel = next(iter(kids))
                self.assertEqual(children(panel), {})
                if end == "Escape":
                    self.check_desktop_entry_names_the_window(xvfb, wid)
                    # The start-up exchange is over once the presets show and the level has come.
                    def shown():
                        img = Image(screenshot(xvfb.display, os.path.join(self.tmp, "demo.png")),
                                    window_origin(xvfb.display, wid))
                        return box_shows(img, BOXES[0], "103.50") and not box_shows(img, BOXES[11], "00")
                    self.assertTrue(wait_until(shown, 20, step=0.3), "the panel did not show on the emulator")
                    xdotool(xvfb.display, "mousemove", "--window", wid, "300", "440", "sleep", "0.2",
                            "keydown", "Escape")
                    self.addCleanup(xdotool, xvfb.display, "keyup", "Escape")
                elif end == "window closed":
                    time.sleep(2)
                    close_window(xvfb.display, wid)
                elif end == "SIGTERM":
                    time.sleep(2)
                    proc.send_signal(signal.SIGTERM)
                elif end == "SIGKILL of the panel":
                    time.sleep(2)
                    os.kill(panel, signal.SIGKILL)
                else:
                    # The window stays the user's, with its emulator inside; its close ends both.
                    time.sleep(2)
                    proc.kill()
                    proc.wait(30)
                    self.assertTrue(alive(panel))
                    close_window(xvfb.display, wid)
                status = proc.wait(30)
                self.assertTrue(wait_until(lambda: not alive(panel), 30), "the panel is still running")
                self.assertEqual(self.ours(), {})
                proc.out.seek(0)
                proc.err.seek(0)
                out, err = proc.out.read(), proc.err.read()
                self.assertEqual(status, expected, out + err)
                if end != "SIGKILL of the launcher":
                    self.assertIn(b"\nYES demo:\n", out)
                    self.assertIn(b"MODO WINDOWS\n", out)
                if end == "Escape":
                    self.assertIn(b"Fin programa...Stand-by\n", out)
                self.assertNotIn(b"decoy", err)

    def test_a_launcher_killed_from_its_first_instruction_leaves_at_most_its_panel(self):
        """Killed at any moment of its start, the launcher leaves nothing but, once started,
        the panel itself: the emulator lives in it and goes with it."""
        for run in range(20):
            with self.subTest(after_ms=run * 1.5):
                proc = subprocess.Popen([self.launcher, "--demo"], cwd=self.tmp, env=self.env(None),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                time.sleep(run * 0.0015)
                proc.kill()
                proc.wait(30)
                # A child forked just before the kill has a moment to become the panel.
                time.sleep(0.5)
                left = self.ours()
                for pid, exe in left.items():
                    self.assertEqual(os.path.basename(exe), "tolvenar", left)
                    self.assertIn(os.sep + "libexec" + os.sep, exe, left)
                    self.assertEqual(children(pid), {})
                    os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: not self.ours(), 30), self.ours())


if __name__ == "__main__":
    unittest.main()
