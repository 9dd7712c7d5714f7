"""The Windows program under Wine for the tests: a private, quiet prefix in the build
folder, one wineserver kept running for all tests, COM ports that are links to radio-sim's
pseudo-terminal, and the panel started as tolvenar.exe. Everything else (radio-sim, Xvfb,
xdotool, screenshots) comes from the program tests' harness."""

import collections
import glob
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINUX_BUILD = os.environ.get("TOLVENAR_LINUX_BUILD", os.path.join(ROOT, "build"))
WIN_BUILD = os.environ.get("TOLVENAR_WIN_BUILD", os.path.join(ROOT, "build-win"))
EXE = os.path.join(WIN_BUILD, "tolvenar.exe")
START = os.path.join(WIN_BUILD, "tolvenar-start.exe")  # what the shortcut and the zip's users start
# The harness runs the Linux binaries: radio-sim, and the Linux panel for comparisons.
os.environ.setdefault("TOLVENAR_BIN", os.path.join(LINUX_BUILD, "tolvenar"))
os.environ.setdefault("RADIO_SIM_BIN", os.path.join(LINUX_BUILD, "radio-sim"))
os.environ.setdefault("TOLVENAR_BUILD_DIR", LINUX_BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "program"))

import harness  # noqa: E402

PREFIX = os.environ.get("TOLVENAR_WINEPREFIX", os.path.join(WIN_BUILD, "wine"))
READY = os.path.join(PREFIX, ".tolvenar-ready")  # any wine command makes a bare prefix
# The home folder Wine sees: empty at the start of a session, and it must stay so (Wine
# writes menu entries and links its user folders there unless told not to).
HOME = os.path.join(os.path.dirname(PREFIX), "wine-home")
ENV = {
    "WINEPREFIX": PREFIX,
    "WINEARCH": "win64",
    "WINEDEBUG": "-all",
    # No Mono/Gecko prompts, no COM ports of Wine's own (only the links a test makes), and
    # no menu builder turning the installer's shortcut into menu entries of the desktop.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;mountmgr.sys=;winemenubuilder.exe=d",
    "HOME": HOME,
    "XDG_CONFIG_HOME": os.path.join(HOME, ".config"),
    "XDG_DATA_HOME": os.path.join(HOME, ".local", "share"),
    # Caches (fontconfig's, on a machine whose font cache is older than its fonts) are not
    # the home's: they go beside it.
    "XDG_CACHE_HOME": os.path.join(os.path.dirname(PREFIX), "wine-cache"),
}
PANEL_SIZE = (450, 480)


# Wine's desktop process starts with the first program that has a display, and one that
# started without any keeps the next window waiting: every Wine process gets this display.
desktop = None


def wine_env(**extra):
    e = dict(os.environ)
    e.update(ENV)
    if desktop is not None:
        e["DISPLAY"] = desktop.display
    e.update(extra)
    return e


def run(*args, **kw):
    return subprocess.run(list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def prepare(keep_desktop=True):
    """Makes the prefix once, starts the persistent wineserver (each start then takes
    milliseconds instead of most of a second) and keeps Wine's desktop up."""
    global desktop
    desktop = harness.Xvfb()
    run("wineserver", "-k", timeout=60)  # one left by an interrupted run would never exit
    shutil.rmtree(HOME, ignore_errors=True)
    os.makedirs(HOME)
    if not os.path.exists(READY):
        run("wineboot", "--init", timeout=300)
        run("wineserver", "-w", timeout=300)
        # Without a window manager every managed window would wait 2 s for one.
        run("wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
            "/t", "REG_SZ", "/d", "N", "/f", timeout=120)
        run("wineserver", "-w", timeout=300)
        open(READY, "w").close()
    unlink_user_folders()
    run("wineserver", "-p", timeout=60)
    # Wine's own services start with the first program and inherit its output: start them
    # here, away from the pipes a test reads to their end.
    run("wineboot", timeout=300)
    clear_ports()
    if keep_desktop:
        keep_desktop_up()


# Wine's desktop process (explorer.exe) ends a moment after the last program with a window
# has, and the next program then waits for a new one, a few hundred milliseconds. One
# program kept open on the private display keeps it up for the whole run.
keeper = None


def keep_desktop_up():
    global keeper
    keeper = subprocess.Popen(["wine", "notepad"], env=wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Its window shows once the desktop is up; the class is the program's name in any language.
    shown = lambda: harness.xdotool(desktop.display, "search", "--onlyvisible", "--classname", "notepad.exe").split()
    if not harness.wait_until(shown, 120, step=0.1):
        raise RuntimeError("Wine's desktop did not come up: the window kept open never showed")


def user_folder_links():
    """The links in the prefix's user folders (Desktop, Documents, Downloads, ...), which
    Wine points into the home folder."""
    return [p for p in glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "*")) if os.path.islink(p)]


def unlink_user_folders():
    """Makes the user folders plain folders of the prefix, so nothing a program saves
    there ends up in a home folder (a prefix made with the real home has them as links)."""
    for link in user_folder_links():
        os.unlink(link)
        os.mkdir(link)


def home_contents():
    return sorted(os.path.relpath(os.path.join(d, n), HOME)
                  for d, dirs, files in os.walk(HOME) for n in dirs + files)


def finish():
    global keeper
    run("wineserver", "-k", timeout=60)  # every program of the prefix, the kept one too
    if keeper is not None:
        try:
            keeper.wait(30)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()
        keeper = None
    desktop.stop()


def processes(program):
    """The pids of this prefix's processes whose command line starts with program (a
    Windows path); other prefixes on the machine may run the same one."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("latin-1")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if argv0.lower() == program.lower() and ("WINEPREFIX=" + PREFIX).encode() in environ:
            found.append(int(pid))
    return found


def dosdevice(name):
    return os.path.join(PREFIX, "dosdevices", name.lower())


def clear_ports():
    for n in range(1, 12):
        try:
            os.unlink(dosdevice("com%d" % n))
        except FileNotFoundError:
            pass


def raw(path):
    """A real COM port has no line discipline: put the pseudo-terminal in raw mode before
    the program opens it (Wine keeps the flow control it reads)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
    finally:
        os.close(fd)


def com_port(test, name, *sim_options, cooked=False):
    """radio-sim on a new pseudo-terminal that the Windows program sees as COM port `name`;
    cooked: left as a new pseudo-terminal is, XON/XOFF on, as a port another program left."""
    sim = harness.Sim(*sim_options)
    test.addCleanup(sim.stop)
    if not cooked:
        raw(sim.port)
    link = dosdevice(name)
    os.symlink(sim.port, link)
    test.addCleanup(os.unlink, link)
    return sim


def plain_port(test, name):
    """A COM port that exists but has nothing behind it answering: a silent radio-sim."""
    return com_port(test, name, "--silent")


class Panel(harness.Panel):
    """tolvenar.exe under Wine, started in its build folder (or cwd), output on pipes."""

    def __init__(self, *args, display=None, cwd=None, exe=EXE):
        env = dict(ENV)
        if display is None:
            env["DISPLAY"] = desktop.display  # SDL's dummy video all the same
        super().__init__(display=display, cwd=cwd or WIN_BUILD, env=env,
                         argv=["wine", exe, *args])

    @property
    def output(self):
        return super().output.replace("\r\n", "\n")


def console_text(raw_bytes):
    """What a terminal shows of Wine's console output: its cursor hide/show wrapping
    dropped, erase + cursor-forward turned back into blanks, CR CR LF into one line feed."""
    text = raw_bytes.decode("latin-1")
    text = re.sub(r"\x1b\[\?25[lh]", "", text)
    text = re.sub(r"\x1b\[K", "", text)
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return re.sub(r"\r*\n", "\n", text)


def in_console(argv, cwd, stdout_pipe=False, answer=None, timeout=60, **env):
    """Runs argv with a pseudo-terminal as its console (Wine's console host on it): every
    stream on the terminal, or standard output on a pipe of its own. answer: (text to
    wait for, bytes to type once it has stayed on screen a second). Returns the exit
    status (None when it did not end), what the terminal showed, and standard output when
    it was a pipe."""
    master, slave = pty.openpty()
    out = subprocess.PIPE if stdout_pipe else slave
    proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=out, stderr=slave,
                            env=wine_env(SDL_AUDIODRIVER="dummy", **env))
    os.close(slave)
    raw = b""
    waited = None
    deadline = time.monotonic() + timeout
    try:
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
            if answer and waited is None and answer[0] in console_text(raw):
                time.sleep(1)
                waited = proc.poll() is None  # still waiting for the key
                os.write(master, answer[1])
        status = proc.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    stdout = proc.stdout.read() if stdout_pipe else None
    if stdout_pipe:
        proc.stdout.close()
    return Console(status, console_text(raw), stdout, waited)


# waited: whether it was still running when the answer was typed.
Console = collections.namedtuple("Console", "status text stdout waited")


def window(display):
    # The first window of a new prefix takes Wine a while longer.
    return harness.find_window(display, timeout=60)


def client_offset(display, wid):
    """Where the client area starts in Wine's frame. The caption's height changes between
    Wine versions (22 px on Wine 8, 29 on Wine 10); the border is the same on the left,
    the right and the bottom."""
    out = harness.xdotool(display, "getwindowgeometry", "--shell", wid)
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    border = (int(vals["WIDTH"]) - PANEL_SIZE[0]) // 2
    return border, int(vals["HEIGHT"]) - PANEL_SIZE[1] - border


def click(display, wid, x, y, button=1):
    """A click at panel pixel (x, y)."""
    cx, cy = client_offset(display, wid)
    harness.click(display, wid, x + cx, y + cy, button)


def shot(display, path, wid):
    """A screenshot whose pixel (0, 0) is the panel's top-left pixel."""
    ox, oy = harness.window_origin(display, wid)
    cx, cy = client_offset(display, wid)
    return harness.Image(harness.screenshot(display, path), (ox + cx, oy + cy))
