"""Which device a port name reaches: a node that stands for some other terminal (/dev/tty,
/dev/console, /dev/tty0, /dev/ptmx) and the caller's own terminal by any name are never
a module's port, and are refused as a port that cannot be opened, written nothing and
left as they were; a holder through a node anywhere under /dev, /dev/shm included,
holds the port."""

import fcntl
import os
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import test_ports
from harness import BUILD_DIR, TOLVENAR, Panel, Sim, can_unshare, require

TIOCGEXCL = 0x80045440


def state(fd):
    """A terminal's line settings and whether it is in exclusive mode."""
    exclusive = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0"))[0]
    return termios.tcgetattr(fd), exclusive


def state_of(name):
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return state(fd)
    finally:
        os.close(fd)


def drained(master, quiet=0.3):
    """Every byte that came out of a pseudo-terminal's master side."""
    got = b""
    end = time.monotonic() + quiet
    while time.monotonic() < end:
        try:
            chunk = os.read(master, 4096)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        except OSError:
            break
        got += chunk
    return got


class Aliases(unittest.TestCase):
    def terminal(self):
        """A pseudo-terminal set up as a user's terminal would be (cooked, echo), to be
        made the panel's controlling terminal: its master and the slave's name. Nobody
        else keeps the slave open, so only the panel can tell that it is its own."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        name = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(master, False)
        return master, name

    def panel_in(self, slave_name, port):
        """The panel started in a session of its own whose controlling terminal is that
        pseudo-terminal (setsid -c takes standard input's), its output still captured."""
        argv = ["sh", "-c", 'exec setsid -c "$@" <"$0"', slave_name, TOLVENAR, port]
        panel = Panel(argv=argv)
        self.addCleanup(panel.kill)
        return panel

    def test_an_alias_or_the_callers_own_terminal_is_refused_and_left_as_it_was(self):
        require(self, shutil.which("setsid") is not None, "needs setsid (util-linux)")
        links = tempfile.mkdtemp(prefix="aliases-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, links, True)
        # (case, the name given: a function of the terminal's name)
        cases = [
            ("/dev/tty, the caller's terminal", lambda own: "/dev/tty"),
            ("the caller's terminal by its own name", lambda own: own),
            ("the caller's terminal through a link", lambda own: os.path.join(links, "ttyUSB0")),
            ("/dev/ptmx, a new pseudo-terminal each open", lambda own: "/dev/ptmx"),
        ]
        only = os.environ.get("TOLVENAR_ALIAS_CASES")
        # The machine's own consoles, by the names that reach them, left as they were.
        for name in ("/dev/console", "/dev/tty0"):
            if os.path.exists(name) and not only:
                cases.append((name, lambda own, name=name: name))
        for case, name_of in cases:
            with self.subTest(case):
                master, own = self.terminal()
                link = os.path.join(links, "ttyUSB0")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(own, link)
                port = name_of(own)
                console = None
                if port.startswith("/dev/tty") and port != "/dev/tty":
                    try:
                        console = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                        self.addCleanup(os.close, console)
                    except OSError:
                        pass  # the panel cannot open it either
                before = state_of(own), state(console) if console is not None else None
                panel = self.panel_in(own, port)
                self.assertEqual(panel.wait_exit(), 0, panel.output)
                self.assertTrue(panel.output.endswith("%s\nNo RADIO.\n" % port), panel.output)
                self.assertNotIn("YES", panel.output)
                self.assertEqual(drained(master), b"", "the panel wrote to the caller's terminal")
                after = state_of(own), state(console) if console is not None else None
                self.assertEqual(after, before, "the panel changed the terminal's settings")

    def test_a_free_port_is_still_taken_from_a_session_with_a_terminal(self):
        # The refusal is of the caller's own terminal only, not of every terminal.
        require(self, shutil.which("setsid") is not None, "needs setsid (util-linux)")
        _, own = self.terminal()
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = self.panel_in(own, sim.port)
        self.assertTrue(panel.wait_output("YES %s\n" % sim.port), panel.output)
        self.assertIsNotNone(sim.wait_line("RADIO1=", timeout=20))
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0, panel.output)


# In a mount namespace of its own, with a private /dev/shm: the port bound onto a node
# there, held through that node (plain: no lock, no exclusive mode) until stdin closes.
SHM_HOLDER = r"""
set -e
mount -t tmpfs tolvenar-shm /dev/shm
touch /dev/shm/radio
mount --bind "$1" /dev/shm/radio
exec python3 -c '
import os, sys
fd = os.open("/dev/shm/radio", os.O_RDWR | os.O_NOCTTY)
print(os.readlink("/proc/self/fd/%d" % fd), flush=True)
sys.stdin.read()
'
"""


class ShmHolder(unittest.TestCase):
    def test_a_holder_through_a_node_in_dev_shm_holds_the_port(self):
        require(self, can_unshare(), "needs root and mount namespaces")
        sim = Sim()
        self.addCleanup(sim.stop)
        before = test_ports.cooked_fast(sim.port)
        holder = subprocess.Popen(["unshare", "-m", "sh", "-c", SHM_HOLDER, "sh", sim.port],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "/dev/shm/radio", "the holder could not hold the port")
        panel = Panel(sim.port)
        self.addCleanup(panel.kill)
        self.assertEqual(panel.wait_exit(), 0, panel.output)
        self.assertTrue(panel.output.endswith("%s\n%s: skipped: held by python3 (pid %d)\nNo RADIO.\n"
                                              % (sim.port, sim.port, holder.pid)), panel.output)
        self.assertEqual(sim.rx_lines(), [], "the panel wrote to a port another program holds")
        self.assertEqual(test_ports.settings(sim.port), before, "the panel changed the holder's settings")


if __name__ == "__main__":
    unittest.main()
