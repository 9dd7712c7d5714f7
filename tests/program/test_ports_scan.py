"""How the panel tells a port another program uses from a free one: by the same device,
a pseudo-terminal only within its own devpts instance; without waiting on a file system
that has stopped answering; and, of two panels started at once, exactly one takes the port."""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from harness import (BUILD_DIR, SLOW, TOLVENAR, Panel, Sim, can_unshare, children, require, search_panel,
                     wait_until)

STALL_FS = os.environ.get("STALL_FS_BIN", os.path.join(BUILD_DIR, "tests/program/stall-fs"))
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)

# In a mount namespace of its own: a new devpts instance, in which it opens pseudo-
# terminals until it holds a slave with each number 0..N, then waits for its stdin to close.
PRIVATE_PTS = r"""
set -e
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1"
exec python3 -c '
import fcntl, os, struct, sys
folder, top = sys.argv[1], int(sys.argv[2])
TIOCGPTN, TIOCSPTLCK = 0x80045430, 0x40045431
masters, slaves = [], []
while True:
    m = os.open(os.path.join(folder, "ptmx"), os.O_RDWR | os.O_NOCTTY)
    masters.append(m)
    fcntl.ioctl(m, TIOCSPTLCK, struct.pack("i", 0))
    n = struct.unpack("I", fcntl.ioctl(m, TIOCGPTN, b"0000"))[0]
    slaves.append(os.open(os.path.join(folder, str(n)), os.O_RDWR | os.O_NOCTTY))
    if n >= top:
        break
print("holding", n, flush=True)
sys.stdin.read()
' "$1" "$2"
"""

# Holds the files given open, then waits for its stdin to close.
HOLD_FILES = r"""
import os, sys
fds = [os.open(p, os.O_RDONLY) for p in sys.argv[1:]]
print("holding", flush=True)
sys.stdin.read()
"""


def pts_number(port):
    return int(os.path.basename(port))


def stale_exclusive(port):
    """Leaves TIOCEXCL set on the port, as a holder that ended without clearing it does."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.ioctl(fd, TIOCEXCL)
    finally:
        os.close(fd)


def tracee(panel):
    """Ends the program strace runs for a panel, which outlives a killed strace."""
    for pid in children(panel.proc.pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def started(panel, sim):
    """Whether the panel took the port: "YES" and its start-up lines on the wire."""
    return panel.wait_output("YES %s\n" % sim.port, timeout=60) and sim.wait_line("RADIO1=", timeout=60) is not None


class SameDevice(unittest.TestCase):
    def test_a_holder_of_the_same_numbers_in_another_devpts_instance_does_not_hold_the_port(self):
        require(self, can_unshare(), "needs root and mount namespaces")
        sim = Sim()
        self.addCleanup(sim.stop)
        # Where a container or a chroot has its own instance.
        root = tempfile.mkdtemp(prefix="chroot-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, root, True)
        folder = os.path.join(root, "dev", "pts")
        os.makedirs(folder)
        top = pts_number(sim.port) + 2
        holder = subprocess.Popen(["unshare", "-m", "sh", "-c", PRIVATE_PTS, "sh", folder, str(top)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "holding %d" % top)

        panel = Panel(sim.port)
        self.addCleanup(panel.kill)
        self.assertTrue(started(panel, sim), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)

        # The same port held in the desktop's own instance is still refused.
        other = Sim()
        self.addCleanup(other.stop)
        fd = os.open(other.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        refused = Panel(other.port)
        self.addCleanup(refused.kill)
        self.assertEqual(refused.wait_exit(), 0, refused.output)
        self.assertTrue(refused.output.endswith("No RADIO.\n"), refused.output)


class StalledFileSystem(unittest.TestCase):
    def mount_stalled(self):
        """A FUSE file system that has stopped answering, with two of its files held open
        by another process: one under a dev folder, as a terminal's node would be."""
        require(self, os.geteuid() == 0 and os.path.exists("/dev/fuse") and os.path.exists(STALL_FS),
                "needs root, /dev/fuse and stall-fs (libfuse3)")
        mnt = tempfile.mkdtemp(prefix="stalled-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, mnt, True)
        fs = subprocess.Popen([STALL_FS, mnt], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["umount", "-l", mnt], capture_output=True)
        self.addCleanup(fs.wait, 10)
        # Killing the daemon fails every request still waiting, so the holder can end.
        self.addCleanup(fs.kill)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(mnt, "stuck")), 10), "stall-fs did not mount")
        holder = subprocess.Popen([sys.executable, "-c", HOLD_FILES, os.path.join(mnt, "stuck"),
                                   os.path.join(mnt, "dev", "ttyUSB0")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "holding")
        fs.send_signal(signal.SIGUSR1)
        # Proof that it has stopped: a stat() of a held file through /proc does not return.
        probe = subprocess.Popen([sys.executable, "-c", "import os, sys; os.stat(sys.argv[1]); print('answered')",
                                  "/proc/%d/fd/3" % holder.pid], stdout=subprocess.PIPE, text=True)
        self.addCleanup(probe.kill)
        with self.assertRaises(subprocess.TimeoutExpired):
            probe.wait(1)
        return mnt

    def test_the_panel_starts_and_ends_beside_a_stalled_file_system(self):
        self.mount_stalled()
        sim = Sim()
        self.addCleanup(sim.stop)
        # The flag a holder left behind counts only for holders the check cannot see: had
        # the look through /proc run out of time, the port would be refused.
        stale_exclusive(sim.port)
        panel = Panel(sim.port)
        self.addCleanup(panel.kill)
        self.assertTrue(started(panel, sim), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)

    def test_a_close_request_ends_a_search_beside_a_stalled_file_system(self):
        require(self, can_unshare(), "needs root and mount namespaces")
        self.mount_stalled()
        silent = Sim("--silent")
        self.addCleanup(silent.stop)
        panel = search_panel(self, {"ttyUSB0": silent.port})
        self.assertTrue(panel.wait_output("YES /dev/ttyUSB0\n", timeout=20), panel.output)
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        self.assertNotIn("Radio no found", panel.output)


class TwoPanels(unittest.TestCase):
    def race(self, runs, slowed=None):
        """Two panels started at once on one port, run after run: how many took the port
        and how many refused it, each run. slowed: a delay in microseconds strace makes
        each of the two take right after its lock attempt."""
        outcomes = []
        for run in range(runs):
            sim = Sim()
            self.addCleanup(sim.stop)
            panels = []
            for delay in slowed or (None, None):
                wrap = [] if delay is None else ["strace", "-o", "/dev/null", "-e", "trace=flock",
                                                 "-e", "inject=flock:delay_exit=%d" % delay]
                # LeakSanitizer cannot run under a tracer; the sanitized build's other checks can.
                env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"} if wrap else None
                panels.append(Panel(argv=[*wrap, TOLVENAR, sim.port], env=env))
                self.addCleanup(panels[-1].kill)
            # The one that lost the lock ends at once; the other goes on to its window.
            wait_until(lambda: any(p.proc.poll() is not None for p in panels) and
                       any("YES" in p.output for p in panels), 20)
            time.sleep(0.3 * SLOW)
            ran = [("YES %s\n" % sim.port) in p.output for p in panels]
            refused = [p.proc.poll() == 0 and p.output.endswith("No RADIO.\n") for p in panels]
            outcomes.append((ran.count(True), refused.count(True)))
            for p in panels:
                tracee(p)
                p.kill()
            sim.stop()
        return outcomes

    def test_of_two_panels_started_at_once_exactly_one_takes_the_port(self):
        self.assertEqual(self.race(20), [(1, 1)] * 20)

    def test_the_winner_looks_again_for_a_loser_slow_to_close(self):
        # Each sits a while after its lock attempt: the winner looks while the loser still
        # has the port open, and must look again once it has closed it.
        require(self, shutil.which("strace") is not None, "needs strace")
        self.assertEqual(self.race(6, slowed=(30000, 80000)), [(1, 1)] * 6)


if __name__ == "__main__":
    unittest.main()
