"""Runs the real binaries for the program tests: radio-sim on a pseudo-terminal, the
panel under the dummy video driver or in a real window under Xvfb, xdotool for the
mouse and keys, and screenshots read back as pixels."""

import functools
import json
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
import unittest

TOLVENAR = os.environ.get("TOLVENAR_BIN", "../../build/tolvenar")
RADIO_SIM = os.environ.get("RADIO_SIM_BIN", "../../build/radio-sim")
RADIO_BOARD = os.environ.get("RADIO_BOARD_BIN", "../../build/radio-board")
BUILD_DIR = os.environ.get("TOLVENAR_BUILD_DIR", os.path.dirname(os.path.abspath(TOLVENAR)))
# A sanitized or valgrind run may wrap the panel: e.g. "valgrind --error-exitcode=99".
WRAPPER = os.environ.get("TOLVENAR_WRAPPER", "").split()
# Sanitizers and valgrind slow everything down; waits scale with this.
SLOW = float(os.environ.get("TOLVENAR_SLOW", "1"))


def _sdl_library():
    """Which SDL 1.2 the panel loads here: "sdl12-compat" (SDL 1.2's interface on SDL 2,
    what newer distributions ship) or "classic" (SDL 1.2 itself)."""
    out = subprocess.run(["ldd", TOLVENAR], capture_output=True, text=True, timeout=60).stdout
    found = re.search(r"libSDL-1\.2\.so\.0 => (\S+)", out)
    if not found:
        return "classic"
    with open(os.path.realpath(found.group(1)), "rb") as f:
        # sdl12-compat loads SDL 2 at run time; the classic library has no use for it.
        return "sdl12-compat" if b"libSDL2-2.0.so.0" in f.read() else "classic"


SDL_LIBRARY = _sdl_library()


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


def wait_until(pred, timeout, step=0.02):
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


def _new_log_lines(log):
    """The complete lines log.log_path has gained since log._pos, which moves on past them;
    a line still being written is read next time."""
    try:
        with open(log.log_path, "rb") as f:
            f.seek(log._pos)
            raw = f.read()
    except FileNotFoundError:
        return []
    end = raw.rfind(b"\n") + 1
    log._pos += end
    return raw[:end].decode("latin-1").split("\n")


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


def can_unshare():
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def require(test, ready, why):
    """Skips a test whose set-up this machine cannot give; under CI=true, which runs as
    root with every package set up, fails it instead."""
    if ready:
        return
    if os.environ.get("CI") == "true":
        test.fail("cannot run here: " + why)
    test.skipTest(why)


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
    """radio-sim on a fresh pseudo-terminal, with its wire log in a temporary file.
    raw=True leaves the port raw, as an earlier program may have: the panel gives a port
    its settings back when it closes it, and a new pseudo-terminal echoes, so a flooding
    emulator would otherwise see its own bytes bounce back in the instant before the close."""

    def __init__(self, *options, link=None, program=None, raw=False):
        self.dir = tempfile.mkdtemp(prefix="tolvenar-sim-")
        self.log_path = os.path.join(self.dir, "wire.log")
        self._pos = 0
        self._events = []
        args = [program or RADIO_SIM, "--log", self.log_path, *options]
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
        for line in _new_log_lines(self):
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
        shutil.rmtree(self.dir, ignore_errors=True)


# CI (CI=true) runs on a machine scripts/setup.sh has equipped.
CI = os.environ.get("CI") == "true"


def needs_installed(available, reason):
    """skipUnless for what scripts/setup.sh installs (simavr, the AVR toolchain, valgrind): where
    it is missing the test is skipped, but under CI its absence is a failure."""
    if available:
        return lambda obj: obj
    if not CI:
        return unittest.skip(reason)
    message = reason + ", though the set-up installs it (CI)"

    def failing(obj):
        if isinstance(obj, type):
            def set_up_class(cls):
                raise AssertionError(message)
            obj.setUpClass = classmethod(set_up_class)
            return obj

        @functools.wraps(obj)
        def test(self, *args, **kwargs):
            self.fail(message)
        return test
    return failing


def skip_unless_installed(test, available, reason):
    """The same inside a test."""
    if not available:
        if CI:
            test.fail(reason + ", though the set-up installs it (CI)")
        test.skipTest(reason)


def board_built():
    """Whether radio-board and the firmware it runs were built (simavr and the AVR toolchain)."""
    return os.path.exists(RADIO_BOARD) and os.path.exists(
        os.path.join(os.path.dirname(RADIO_BOARD), "firmware", "firmware.elf"))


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
        os.close(self.fd)


class Board:
    """radio-board running the firmware on a fresh pseudo-terminal, its log in a temporary
    file; ready once the firmware has started."""

    def __init__(self, *options, program=None, cwd=None):
        self.dir = tempfile.mkdtemp(prefix="tolvenar-board-")
        self.log_path = os.path.join(self.dir, "board.log")
        self._pos = 0
        self._events = []
        self.proc = subprocess.Popen([program or RADIO_BOARD, "--log", self.log_path, *options], cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = self.proc.stdout.readline().strip()
        if not self.port:
            raise RuntimeError("radio-board printed no port")
        wait_until(lambda: self.kind("START"), 30)

    def events(self):
        """(ms, simulated us, kind, text) for every line of the log, read on from where it was left."""
        for line in _new_log_lines(self):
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
        shutil.rmtree(self.dir, ignore_errors=True)


class Xvfb:
    """One X server for one test; -displayfd picks a free display."""

    def __init__(self, size="1024x768x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Panel:
    """The real tolvenar binary, run in the build folder where its assets are."""

    def __init__(self, *args, display=None, cwd=None, env=None, argv=None, pass_fds=()):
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
        cmd = argv if argv is not None else [*WRAPPER, TOLVENAR, *args]
        self.proc = subprocess.Popen(cmd, cwd=cwd or BUILD_DIR, env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=pass_fds)
        self._out = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                break
            with self._lock:
                self._out += chunk

    @property
    def output(self):
        with self._lock:
            return self._out.decode("utf-8", "replace")

    def wait_output(self, text, timeout=30):
        """Waits until text shows in the output, or the program has ended without it."""
        wait_until(lambda: text in self.output or self.proc.poll() is not None, timeout)
        if text not in self.output and self.proc.poll() is not None:
            self._reader.join(5)
        return text in self.output

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if self.proc.poll() is not None:
                self._reader.join(5)

    def terminate(self):
        """SIGTERM: SDL turns it into the window-close request."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=20).stdout


def find_window(display, timeout=15):
    def search():
        out = xdotool(display, "search", "--name", "^Tolvenar$").split()
        return out[0] if out else None
    return wait_until(search, timeout, step=0.1)


def window_origin(display, wid):
    out = xdotool(display, "getwindowgeometry", "--shell", wid)
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals.get("X", 0)), int(vals.get("Y", 0))


def click(display, wid, x, y, button=1):
    """Presses and releases a mouse button at window pixel (x, y)."""
    xdotool(display, "mousemove", "--window", wid, str(x), str(y))
    time.sleep(0.05)
    xdotool(display, "click", str(button))


def close_window(display, wid):
    """Asks the window to close as a window manager does: a WM_DELETE_WINDOW client
    message, sent only if the window lists that protocol in its WM_PROTOCOLS."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                    ctypes.POINTER(ctypes.c_int)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = x11.XFree.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent's size

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        w = int(wid)
        protocols_atom = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete_atom = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        listed = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_int(0)
        if not x11.XGetWMProtocols(dpy, w, ctypes.byref(listed), ctypes.byref(count)):
            raise RuntimeError("the window has no WM_PROTOCOLS")
        names = [listed[i] for i in range(count.value)]
        x11.XFree(listed)
        if delete_atom not in names:
            raise RuntimeError("the window does not take WM_DELETE_WINDOW")
        ev = ClientMessage(type=33, window=w, message_type=protocols_atom, format=32)  # ClientMessage
        ev.data[0] = delete_atom
        x11.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def screenshot(display, path):
    """The whole X screen as a PNG; returns (width, height, rgb bytes)."""
    env = {**os.environ, "DISPLAY": display}
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, timeout=20).stdout
    subprocess.run(["/usr/bin/convert", "xwd:-", path], input=xwd, check=True, timeout=30)
    ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return parse_ppm(ppm)


def parse_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


class Image:
    def __init__(self, shot, origin=(0, 0)):
        self.w, self.h, self.rgb = shot
        self.ox, self.oy = origin

    def pixel(self, x, y):
        """The colour at window pixel (x, y)."""
        i = ((self.oy + y) * self.w + (self.ox + x)) * 3
        return tuple(self.rgb[i:i + 3])

    def region(self, x, y, w, h):
        return [[self.pixel(x + i, y + j) for i in range(w)] for j in range(h)]


def dark_pixels(img, x, y, w, h, limit=80):
    """Window pixels in the rectangle darker than limit in every channel (the text)."""
    return [(i, j) for j in range(y, y + h) for i in range(x, x + w)
            if max(img.pixel(i, j)) < limit]


TEXT_REF = os.environ.get("TEXT_REF_BIN", os.path.join(BUILD_DIR, "tests/program/text-ref"))
FONT = os.path.join(BUILD_DIR, "seta.ttf")
TEXT_COLOR = (25, 25, 25)
_masks = {}


def text_mask(text):
    """The set of pixels (x, y) the panel's font sets for text, from its top-left corner."""
    if text not in _masks:
        out = subprocess.run([TEXT_REF, FONT, text], capture_output=True, text=True, check=True).stdout
        rows = out.split("\n")[1:]
        _masks[text] = {(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == "#"}
    return _masks[text]


def box_text_pixels(img, x, y, w, h):
    """Pixels of the text colour inside a box, relative to where its text is drawn (x+2, y+2)."""
    return {(i - x - 2, j - y - 2) for j in range(y, y + h) for i in range(x, x + w)
            if img.pixel(i, j) == TEXT_COLOR}


def box_shows(img, box, text):
    """Whether the white box (x, y, w, h) holds exactly the given text and nothing else."""
    x, y, w, h = box
    want = {(i, j) for i, j in text_mask(text) if 2 + i < w and 2 + j < h}
    return box_text_pixels(img, x, y, w, h) == want


def read_box(img, box, candidates):
    """Which of the candidate texts the box shows, or None."""
    for text in candidates:
        if box_shows(img, box, text):
            return text
    return None


def asset_pixels(name):
    """An asset picture as an Image, for comparing sprite regions with the screen."""
    path = os.path.join(BUILD_DIR, name)
    ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return Image(parse_ppm(ppm))


PANEL_PREVIEW = os.environ.get("PANEL_PREVIEW_BIN", os.path.join(BUILD_DIR, "panel", "panel-preview"))


@functools.lru_cache(maxsize=None)
def layout():
    """Where things are on the panel (window pixels) and the sprite-sheet regions
    (x, y, w, h) they are painted from, as the program's own tables give them:
    BUTTONS by label, BOXES by index, LIGHTS, LIT and LIGHT_OFF by light, BUTTON_UP and
    BUTTON_PRESSED."""
    out = subprocess.run([PANEL_PREVIEW, "--layout"], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    dump = json.loads(out)
    rect = lambda r: (r["x"], r["y"], r["w"], r["h"])
    lights = dump["lights"]
    return {"BUTTONS": {b["label"]: rect(b) for b in dump["buttons"]},
            "BOXES": {i: rect(b) for i, b in enumerate(dump["boxes"])},
            "LIGHTS": {name: (light["x"], light["y"]) for name, light in lights.items()},
            "LIT": {name: tuple(light["lit"]) for name, light in lights.items()},
            "LIGHT_OFF": {name: tuple(light["off"]) for name, light in lights.items()},
            "BUTTON_UP": tuple(dump["button_up"]),
            "BUTTON_PRESSED": tuple(dump["button_pressed"])}


def __getattr__(name):
    # The layout's names are read from the program the first time a test asks for one.
    if name in ("BUTTONS", "BOXES", "LIGHTS", "LIT", "LIGHT_OFF", "BUTTON_UP", "BUTTON_PRESSED"):
        return layout()[name]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


# What the panel sends at start: the first repaint's retune, the wake-up, the image, the
# second repaint's retune and the first poll pair.
STARTUP = ["DATO1=49", "DATO2=117", "RADIO1=", "DATO1=49", "DATO2=117", "DATO3=16",
           "DATO4=16", "DATO5=0", "DATO1=49", "DATO2=117", "RATO4=", "RATO3="]
STARTUP_LINES = len(STARTUP)


def centre(name):
    x, y, w, h = layout()["BUTTONS"][name]
    return x + w // 2, y + min(h, 25) // 2


def single(x):
    """x rounded to single precision, as the program stores frequencies."""
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


def retune_lines(mhz, muted=False):
    word = int((single(mhz) * 1e6 + 225000.0) * 4 / 32768)
    high = (word >> 8) | (0x80 if muted else 0)
    return ["DATO1=%d" % high, "DATO2=%d" % (word & 0xFF)]


def lines_after(lines, mark):
    """The wire log's lines after mark (its length taken earlier), the status poll pairs left
    out: of a mark taken inside a pair, the pair's second half too."""
    inside = 0 < mark < len(lines) and lines[mark - 1:mark + 1] == ["RATO4=", "RATO3="]
    return strip_polls(lines[mark + 1 if inside else mark:])


def strip_polls(lines):
    """Leaves out the main loop's status poll pairs ("RATO4=" right before "RATO3=")."""
    out = []
    i = 0
    while i < len(lines):
        if lines[i] == "RATO4=" and i + 1 < len(lines) and lines[i + 1] == "RATO3=":
            i += 2
            continue
        out.append(lines[i])
        i += 1
    return out


def window_manager(test, display):
    """evilwm on the display, managing windows once it has said so on the root window
    (the server's built-in font is enough for it); stopped at the test's cleanup."""
    env = {**os.environ, "DISPLAY": display}
    wm = subprocess.Popen(["evilwm", "-fn", "fixed"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)

    def stop():
        wm.terminate()
        wm.wait(5)
    test.addCleanup(stop)

    def announced():
        return "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                             capture_output=True, text=True, timeout=20).stdout
    if not wait_until(lambda: wm.poll() is not None or announced(), 10) or wm.poll() is not None:
        raise RuntimeError("evilwm did not start: " + wm.stderr.read().decode(errors="replace"))


class Session:
    """Xvfb, radio-sim and the panel in its window, started and ready for input."""

    def __init__(self, test, *sim_options, raw=False, managed=False):
        self.x = Xvfb()
        test.addCleanup(self.x.stop)
        if managed:
            window_manager(test, self.x.display)
        self.sim = Sim(*sim_options, raw=raw)
        test.addCleanup(self.sim.stop)
        self.panel = Panel(self.sim.port, display=self.x.display)
        test.addCleanup(self.panel.kill)
        self.wid = find_window(self.x.display)
        if self.wid is None:
            raise RuntimeError("no window: " + self.panel.output)
        self.sim.wait_rx(STARTUP_LINES, timeout=15)
        self.origin = window_origin(self.x.display, self.wid)
        self.shots = 0
        self.dir = self.sim.dir

    def click(self, name, button=1):
        x, y = centre(name)
        click(self.x.display, self.wid, x, y, button)

    def press(self, name):
        """Mouse button down on a button, held."""
        x, y = centre(name)
        xdotool(self.x.display, "mousemove", "--window", self.wid, str(x), str(y))
        time.sleep(0.05)
        xdotool(self.x.display, "mousedown", "1")

    def release(self):
        xdotool(self.x.display, "mouseup", "1")

    def mark(self):
        """A point in the wire log; lines() gives what came after it."""
        return len(self.sim.rx_lines())

    def lines(self, mark, count, timeout=10):
        """Waits for count lines after mark, the status poll pairs left out; returns them all."""
        def after():
            return lines_after(self.sim.rx_lines(), mark)

        def got():
            lines = after()
            return lines if len(lines) >= count else None
        wait_until(got, timeout)
        time.sleep(0.3 * SLOW)  # anything more that follows at once shows too
        # A poll pair caught half-way must not pass for a line of the action: the line after
        # its first half tells.
        if len(after()) > count and after()[-1] == "RATO4=":
            seen = len(self.sim.rx_lines())
            wait_until(lambda: len(self.sim.rx_lines()) > seen, 10)
        return after()

    def shot(self):
        self.shots += 1
        path = os.path.join(self.dir, "shot%d.png" % self.shots)
        return Image(screenshot(self.x.display, path), self.origin)

    def settle(self, ready, timeout=5):
        """Screenshots until ready(image) holds: the panel draws a moment after the lines it
        sends, or after the reply it reads. Returns the last screenshot either way, for the
        caller's assertion to say what is shown instead."""
        deadline = time.monotonic() + timeout * SLOW
        while True:
            img = self.shot()
            if ready(img) or time.monotonic() >= deadline:
                return img


def panels_side_by_side(test, sim_options, done, timeout):
    """One Xvfb, radio-sim and panel per entry of sim_options, all started at once and
    ended at the test's cleanup. Each window is screenshot in turn until done(i, image)
    says case i has shown all it must, or timeout s pass: one wait for them all. Returns
    the runs (x, sim, panel) and each case's last screenshot by index (none: no window)."""
    runs = []
    for options in sim_options:
        x = Xvfb()
        test.addCleanup(x.stop)
        sim = Sim(*options)
        test.addCleanup(sim.stop)
        panel = Panel(sim.port, display=x.display)
        test.addCleanup(panel.kill)
        runs.append((x, sim, panel))
    shots = {}
    pending = list(range(len(runs)))
    deadline = time.monotonic() + timeout * SLOW
    while pending and time.monotonic() < deadline:
        for i in list(pending):
            x, sim, _ = runs[i]
            wid = find_window(x.display, timeout=0)
            if wid is None:
                continue
            shots[i] = Image(screenshot(x.display, os.path.join(sim.dir, "shot.png")),
                             window_origin(x.display, wid))
            if done(i, shots[i]):
                pending.remove(i)
        time.sleep(0.05)
    return runs, shots


def shows_sprite(img, sheet, x, y, region, share=0.95):
    """Whether the image at window pixel (x, y) is the sprite sheet's region (left, top,
    w, h): the sheet's see-through pixels and the label's text pixels left out."""
    left, top, w, h = region
    pixels = [(i, j) for j in range(h) for i in range(w)
              if sheet.pixel(left + i, top + j) != (0, 255, 255)
              and img.pixel(x + i, y + j) != TEXT_COLOR]
    same = sum(1 for i, j in pixels if img.pixel(x + i, y + j) == sheet.pixel(left + i, top + j))
    return same >= share * len(pixels)


def light_is(img, sheet, name, region):
    x, y = layout()["LIGHTS"][name]
    return shows_sprite(img, sheet, x, y, region)


def button_is(img, sheet, name, region):
    x, y, _, _ = layout()["BUTTONS"][name]
    return shows_sprite(img, sheet, x, y, region)
