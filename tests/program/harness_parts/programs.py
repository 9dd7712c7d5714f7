"""The programs under test, each on its far side of a pseudo-terminal: radio-sim and
radio-board with their wire logs, the serial line as the panel opens it, and the panel
itself, also searching for its port in a /dev of its own."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import tty

from harness_parts.kept import keep_output, scratch
from harness_parts.settings import RADIO_BOARD, RADIO_SIM, SLOW, TOLVENAR, WRAPPER, BUILD_DIR, built
from harness_parts.waits import new_log_lines, now_ms, wait_until

NS_SCRIPT = r"""
set -e
mkdir -p "$NS/pts"
mount --bind /dev/pts "$NS/pts"
mount -t tmpfs tolvenar-dev /dev
mkdir /dev/pts
mount --move "$NS/pts" /dev/pts
mknod -m 666 /dev/null c 1 3
for link in $LINKS; do ln -s "${link#*=}" "/dev/${link%%=*}"; done
exec "$@"
"""


def children(pid):
    """The processes pid started that still run (a wrapper's program: strace's, unshare's)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def search_panel(test, links, *args, shell=None, own_processes=False):
    """The panel searching for the module over the real port names, in a private mount
    namespace whose /dev holds only the links given (name -> device). A shell command
    (e.g. 'exec "$@" >&-') may stand between the namespace and the panel. own_processes
    gives it a PID namespace and /proc of its own: its look for other holders of a port
    sees only its own processes, whatever crowd the machine has."""
    ns = tempfile.mkdtemp(prefix="ns-", dir=BUILD_DIR)
    test.addCleanup(shutil.rmtree, ns, True)
    env = {"NS": ns, "LINKS": " ".join("%s=%s" % kv for kv in links.items())}
    wrap = ["sh", "-c", shell, "sh"] if shell else []
    # The panel is the namespace's first process: it goes when unshare is killed.
    pid_ns = ["-p", "-f", "--kill-child", "--mount-proc"] if own_processes else []
    argv = ["unshare", "-m", *pid_ns, "sh", "-c", NS_SCRIPT, "sh", *wrap, *WRAPPER, TOLVENAR, *args]
    panel = Panel(argv=argv, env=env)
    test.addCleanup(panel.kill)
    return panel


class Sim:
    """radio-sim on a fresh pseudo-terminal, its wire log in a folder of its own (in the test's).
    raw=True leaves the port raw, as an earlier program may have: the panel gives a port
    its settings back when it closes it, and a new pseudo-terminal echoes, so a flooding
    emulator would otherwise see its own bytes bounce back in the instant before the close."""

    def __init__(self, *options, link=None, program=None, raw=False):
        self.dir, self._owned = scratch("sim")
        self.log_path = os.path.join(self.dir, "wire.log")
        self._pos = 0
        self._events = []
        args = [program or built(RADIO_SIM, "RADIO_SIM_BIN"), "--log", self.log_path, *options]
        if link:
            args += ["--link", link]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = self.proc.stdout.readline().strip()
        if not self.port:
            raise RuntimeError("radio-sim printed no port")
        if raw:
            fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(fd)
            os.close(fd)

    def events(self):
        """(ms, kind, text) for every line of the wire log, read on from where it was left."""
        for line in new_log_lines(self):
            m = re.match(r"^(\d+) (\S+) ?(.*)$", line)
            if m:
                self._events.append((int(m.group(1)), m.group(2), m.group(3)))
        return list(self._events)

    def rx(self):
        """(ms, line) for every line the emulator received."""
        return [(t, text) for t, kind, text in self.events() if kind == "RX"]

    def rx_lines(self):
        return [text for _, text in self.rx()]

    def wait_rx(self, count, timeout=10):
        """Waits until at least count lines have been received; returns them."""
        wait_until(lambda: len(self.rx()) >= count, timeout)
        return self.rx_lines()

    def wait_line(self, text, timeout=10, after=0):
        """Waits for a received line equal to text after index `after`; its index or None."""
        def find():
            lines = self.rx_lines()
            for i in range(after, len(lines)):
                if lines[i] == text:
                    return i + 1
            return 0
        found = wait_until(find, timeout)
        return found - 1 if found else None

    def kinds(self, kind):
        return [t for t, k, _ in self.events() if k == kind]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        if self._owned:
            shutil.rmtree(self.dir, ignore_errors=True)


class Line:
    """The serial port as the panel opens it: raw, 9600 baud."""

    def __init__(self, port):
        self.fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def send(self, text):
        os.write(self.fd, text.encode("latin-1"))

    def take(self, quiet=0.4, replies=0):
        """Everything that comes until nothing more comes for `quiet` seconds, once `replies`
        lines have come (waited for as long as a busy machine takes, half a minute at most)."""
        out = b""
        deadline = time.monotonic() + 30 * SLOW
        while True:
            wait = quiet * SLOW
            if out.count(b"\n") < replies:
                wait = max(deadline - time.monotonic(), 0)
            r, _, _ = select.select([self.fd], [], [], wait)
            if not r:
                return out.decode("latin-1")
            out += os.read(self.fd, 512)

    def ask(self, text, quiet=0.4, replies=0):
        self.send(text)
        return self.take(quiet, replies)

    def close(self):
        """Closes the port; again, nothing (a test may close it before its cleanup does)."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Board:
    """radio-board running the firmware on a fresh pseudo-terminal, its log in a folder of its own
    (in the test's); ready once the firmware has started."""

    def __init__(self, *options, program=None, cwd=None):
        self.dir, self._owned = scratch("board")
        self.log_path = os.path.join(self.dir, "board.log")
        self._pos = 0
        self._events = []
        program = program or built(RADIO_BOARD, "RADIO_BOARD_BIN")
        self.proc = subprocess.Popen([program, "--log", self.log_path, *options], cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = self.proc.stdout.readline().strip()
        if not self.port:
            raise RuntimeError("radio-board printed no port")
        wait_until(lambda: self.kind("START"), 30)

    def events(self):
        """(ms, simulated us, kind, text) for every line of the log, read on from where it was left."""
        for line in new_log_lines(self):
            m = re.match(r"^(\d+) (\d+) (\S+) ?(.*)$", line)
            if m:
                self._events.append((int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
        return list(self._events)

    def kind(self, kind):
        """(simulated us, text) of every event of one kind."""
        return [(us, text) for _, us, k, text in self.events() if k == kind]

    def twi(self):
        """Every tuner transfer that carried bytes as (write or read, [bytes]), the decoded
        part left out; the firmware's address-only probes, which look for a chip, are
        probes()."""
        return [t for t in self.transfers() if t[1]]

    def probes(self):
        """The address-only transfers: a write of no bytes."""
        return [t for t in self.transfers() if not t[1]]

    def transfers(self):
        out = []
        for _, text in self.kind("TWI"):
            words = text.split(" : ")[0].split()
            out.append((words[0], [int(b, 16) for b in words[1:]]))
        return out

    def stop(self):
        """SIGTERM; the exit status."""
        status = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(5 * SLOW)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        return status

    def cleanup(self):
        self.stop()
        if self._owned:
            shutil.rmtree(self.dir, ignore_errors=True)


class Panel:
    """The real tolvenar binary, run in the build folder where its assets are. A failed
    test keeps what it printed (panelN.txt in the test's folder)."""

    def __init__(self, *args, display=None, cwd=None, env=None, argv=None, pass_fds=(), apart=False):
        """apart: standard error read on its own (errors), output then standard output
        alone; otherwise output is the two merged as a terminal shows them."""
        e = dict(os.environ)
        e["SDL_AUDIODRIVER"] = "dummy"
        if display is None:
            e["SDL_VIDEODRIVER"] = "dummy"
            e.pop("DISPLAY", None)
        else:
            e.pop("SDL_VIDEODRIVER", None)
            e["DISPLAY"] = display
        if env:
            e.update(env)
        self.started = now_ms()
        cmd = argv if argv is not None else [*WRAPPER, built(TOLVENAR, "TOLVENAR_BIN"), *args]
        self.proc = subprocess.Popen(cmd, cwd=cwd or BUILD_DIR, env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE if apart else subprocess.STDOUT, pass_fds=pass_fds)
        self._out = bytearray()
        self._err = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, args=(self.proc.stdout, self._out), daemon=True)
        self._reader.start()
        self._err_reader = None
        if apart:
            self._err_reader = threading.Thread(target=self._read, args=(self.proc.stderr, self._err), daemon=True)
            self._err_reader.start()
        keep_output("panel", lambda: "$ %s\n%s%s" % (" ".join(cmd), self.output,
                                                      "\n(standard error)\n" + self.errors if apart else ""))

    def _read(self, stream, into):
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                break
            with self._lock:
                into += chunk

    def _join(self):
        self._reader.join(5)
        if self._err_reader is not None:
            self._err_reader.join(5)

    @property
    def output(self):
        with self._lock:
            return self._out.decode("utf-8", "replace")

    @property
    def errors(self):
        """Standard error, when read apart."""
        with self._lock:
            return self._err.decode("utf-8", "replace")

    def wait_output(self, text, timeout=30):
        """Waits until text shows in the output, or the program has ended without it."""
        wait_until(lambda: text in self.output or self.proc.poll() is not None, timeout)
        if text not in self.output and self.proc.poll() is not None:
            self._join()
        return text in self.output

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if self.proc.poll() is not None:
                self._join()

    def terminate(self):
        """SIGTERM: SDL turns it into the window-close request."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._join()
        self.proc.stdout.close()
        if self.proc.stderr is not None:
            self.proc.stderr.close()


class Picocom:
    """Debian's picocom holding a port as a maker's serial monitor does (its lock taken),
    on a pseudo-terminal of its own for its keyboard and screen."""

    def __init__(self, test, port):
        import pty
        if shutil.which("picocom") is None:
            raise RuntimeError("needs picocom (scripts/setup.sh test)")
        self._master, slave = pty.openpty()
        self.proc = subprocess.Popen(["picocom", "-q", "-b", "9600", port], stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
        os.close(slave)
        test.addCleanup(self.stop)
        # Held once the port shows among its descriptors.
        real = os.path.realpath(port)

        def holding():
            try:
                return any(os.path.realpath("/proc/%d/fd/%s" % (self.proc.pid, fd)) == real
                           for fd in os.listdir("/proc/%d/fd" % self.proc.pid))
            except OSError:
                return False
        if not wait_until(lambda: holding() or self.proc.poll() is not None, 10) or self.proc.poll() is not None:
            raise RuntimeError("picocom did not take " + port)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._master >= 0:
            os.close(self._master)
            self._master = -1
