"""The manual pages and the desktop entry: they render and validate cleanly, and what
the pages name (messages, searched ports, buttons, emulator options) is what the
programs really have; every message on the panel's page is printed by the program in one
of a set of runs that brings it (a missing file, a refused call, a port gone)."""

import ast
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (BUILD_DIR, BUTTONS, RADIO_BOARD, RADIO_SIM, SLOW, STARTUP_LINES, TEXT_COLOR, TOLVENAR, Image, Panel,
                     Sim, Xvfb, can_unshare, centre, click, find_window, needs_installed, screenshot,
                     search_panel, text_mask, window_origin, xdotool)

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGING = os.path.join(SOURCE, "packaging")
PAGES = ["tolvenar.1", "tolvenar-ctl.1", "tolvenar-sim.1", "tolvenar-board.1"]
CTL = os.path.join(BUILD_DIR, "tolvenar-ctl")

ESCAPES = [("\\-", "-"), ("\\(~n", "\u00f1"), ("\\(mu", "\u00d7"), ("\\&", ""), ("\\e", "\\")]


def unescape(text):
    for roff, plain in ESCAPES:
        text = text.replace(roff, plain)
    return text


def macro_args(line):
    """The arguments of a macro line such as `.BR "a b" ", " c`."""
    return [unescape(q if q else w) for q, w in re.findall(r'"([^"]*)"|(\S+)', line.split(None, 1)[1])]


def section(page, name):
    """The roff lines of one .SH section."""
    with open(os.path.join(PACKAGING, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index(".SH " + name) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start:end]


def tagged_items(page, name):
    """For each .TP item of a section: its bold names, and its whole tag as one text."""
    lines = section(page, name)
    tags = []
    for i, line in enumerate(lines[:-1]):
        if line == ".TP":
            tag = lines[i + 1]
            args = macro_args(tag)
            # .BR/.BI alternate bold with roman or italic: the bold parts are the names.
            bold = args[0::2] if tag.startswith((".BR", ".BI")) else [" ".join(args)]
            tags.append((bold, "".join(args)))
    return tags


def program_sources(*folders):
    data = b""
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(SOURCE, folder, "*.cpp"))):
            with open(path, "rb") as f:
                data += f.read()
    return data


def program_messages():
    """The panel's console messages as it prints them, from its one table of them."""
    with open(os.path.join(SOURCE, "messages", "messages.h"), encoding="utf-8") as f:
        table = f.read()
    return [ast.literal_eval('"%s"' % text)
            for text in re.findall(r'^constexpr char k\w+\[\] = "((?:[^"\\]|\\.)*)";', table, re.M)]


def port_names(platform="posix"):
    """The names the search tries on a platform, in its order, from the list its table is made of."""
    with open(os.path.join(SOURCE, "link", "ports_%s.txt" % platform), encoding="utf-8") as f:
        return f.read().split()


class Rendering(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        for page in PAGES:
            path = os.path.join(PACKAGING, page)
            with self.subTest(page):
                r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                                   env={**os.environ, "MANWIDTH": "80"}, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("SYNOPSIS", r.stdout)
                r = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_desktop_entry_validates(self):
        r = subprocess.run(["desktop-file-validate", os.path.join(PACKAGING, "org.tolvenar.Tolvenar.desktop")],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


FAIL_CALLS = os.environ.get("FAIL_CALLS_LIB", os.path.join(BUILD_DIR, "tests/program/libfail-calls.so"))
# Messages no run on this system can bring: the POSIX port driver keeps its time-outs itself.
UNREACHABLE = {"Error SetCommTimeouts": "setting the time-outs cannot fail on POSIX",
               # test_ports_unsure.py runs the look slowed under a tracer past its bound.
               "%s: cannot tell whether another program uses it: looking through every program's open files took "
               "over 10 seconds; close any program that uses it and name the port again": "needs a crowd of processes",
               "%s: still looking for another program that uses it (%u of %u programs' open files read): the "
               "machine is busy or crowded; waiting at most 10 seconds": "needs a look slower than a second",
               "%s: cannot tell whether another program uses it: the look through every program's open files "
               "stopped for 2 seconds; close any program that uses it and name the port again":
               "needs a system call that stalls the look",
               # test_ports.py names a holder; one the panel cannot see needs another user's process.
               "%s: skipped: held by %s (pid %ld)": "needs a holder (test_ports.py)",
               "%s: skipped: held by another program, one this user cannot see": "needs another user's holder",
               # The link test runs the look short of descriptors; the panel does not start with so few.
               "%s: cannot tell whether another program uses it: too few open files allowed (ulimit -n); raise the "
               "limit and name the port again": "the panel ends before its port below 16 descriptors",
               "%s: cannot tell whether another program uses it: /proc cannot be read; close any program that uses "
               "it and name the port again": "needs a /proc that lists processes but cannot be read"}


def failing(*calls):
    """The panel's environment with these library calls made to fail (tests/program/fail_calls.c)."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": FAIL_CALLS, "TOLVENAR_FAIL": ",".join(calls),
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


def ended(test, panel):
    """The output of a panel left to end by itself."""
    test.assertIsNotNone(panel.wait_exit(), "still running: " + panel.output)
    return panel.output


def stopped(test, panel, after):
    """The output of a panel once it printed `after`, stopped there."""
    panel.wait_output(after)
    panel.terminate()
    panel.wait_exit()
    return panel.output


def sim_for(test, *options):
    sim = Sim(*options)
    test.addCleanup(sim.stop)
    return sim


def panel_for(test, *args, **kwargs):
    panel = Panel(*args, **kwargs)
    test.addCleanup(panel.kill)
    return panel


def in_window(test, sim, env=None):
    x = Xvfb()
    test.addCleanup(x.stop)
    panel = panel_for(test, sim.port, display=x.display, env=env)
    wid = find_window(x.display)
    test.assertIsNotNone(wid, panel.output)
    sim.wait_rx(STARTUP_LINES, timeout=15)
    # Focus follows the pointer: it goes into the panel, off every button.
    xdotool(x.display, "mousemove", "--window", wid, "300", "420")
    return x, panel, wid


def full_screen_refused_then_exit(test):
    x, panel, wid = in_window(test, sim_for(test), failing("SDL_SetVideoMode"))
    xdotool(x.display, "key", "f")
    panel.wait_output("Error video mode: ", timeout=5)
    click(x.display, wid, *centre("EXIT"))
    return ended(test, panel)


def unplugged_then_escape(test):
    x, panel, wid = in_window(test, sim_for(test, "--hangup-after", str(int(5000 * SLOW))))
    panel.wait_output("Error leyendo Bytes")
    xdotool(x.display, "keydown", "Escape")
    out = ended(test, panel)
    xdotool(x.display, "keyup", "Escape")
    return out


def port_is_a_file(test):
    tmp = tempfile.mkdtemp(prefix="tolvenar-port-")
    test.addCleanup(shutil.rmtree, tmp, True)
    path = os.path.join(tmp, "ttyUSB0")
    open(path, "w").close()
    return ended(test, panel_for(test, path))


def in_folder(test, *assets):
    """A working folder holding only these of the program's files."""
    tmp = tempfile.mkdtemp(prefix="tolvenar-cwd-")
    test.addCleanup(shutil.rmtree, tmp, True)
    for name in assets:
        os.symlink(os.path.join(BUILD_DIR, name), os.path.join(tmp, name))
    return tmp


# Each run brings some of the program's messages; together they bring every one the page names.
RUNS = {
    "window: full screen refused, then EXIT": full_screen_refused_then_exit,
    "window: port gone, then Escape": unplugged_then_escape,
    "a file named as the port": port_is_a_file,
    "line settings refused": lambda t: ended(t, panel_for(t, sim_for(t).port, env=failing("tcsetattr"))),
    "no font engine": lambda t: ended(t, panel_for(t, sim_for(t).port, env=failing("TTF_Init"))),
    "labels not measured": lambda t: stopped(t, panel_for(t, sim_for(t).port, env=failing("TTF_SizeText")),
                                             "MODO WINDOWS"),
    "no pictures": lambda t: ended(t, panel_for(t, sim_for(t).port, cwd=in_folder(t))),
    "no font": lambda t: ended(t, panel_for(t, sim_for(t).port, cwd=in_folder(t, "modelo1.png", "modelo2.png"))),
    "the held-port look short of memory": lambda t: ended(t, panel_for(t, sim_for(t).port, env=failing("fdopendir"))),
    "too few descriptors": lambda t: ended(t, panel_for(t, argv=["prlimit", "--nofile=8:8", TOLVENAR,
                                                                  sim_for(t).port])),
}
SEARCH_RUNS = {
    "search finds the module": lambda t: stopped(t, search_panel(t, {"ttyUSB1": sim_for(t).port}), "MODO WINDOWS"),
    "search finds none": lambda t: ended(t, search_panel(t, {})),
}


def shows_label(img, rect, label):
    """Whether the text-coloured pixels inside the button are exactly the label's, wherever
    in the button it is drawn."""
    x, y, w, h = rect
    ink = {(i, j) for j in range(y, y + h) for i in range(x, x + w) if img.pixel(i, j) == TEXT_COLOR}
    mask = text_mask(label)
    if not ink or not mask:
        return False
    (ix, iy), (mx, my) = min(ink), min(mask)
    return ink == {(i + ix - mx, j + iy - my) for i, j in mask}


def message_pattern(message):
    """A message of the page as a pattern over the output: %s a name, %u and %d a number."""
    return re.escape(message).replace("%s", r"\S+").replace("%u", r"\d+").replace("%d", r"-?\d+")


class TolvenarPage(unittest.TestCase):
    def test_every_message_on_the_page_is_printed_by_the_program(self):
        messages = [m for names, _ in tagged_items("tolvenar.1", "DIAGNOSTICS") for m in names]
        self.assertIn("Radio no found", messages)
        runs = dict(RUNS, **(SEARCH_RUNS if can_unshare() else {}))
        with ThreadPoolExecutor(len(runs)) as pool:
            outputs = dict(zip(runs, pool.map(lambda run: run(self), runs.values())))
        self.assertLessEqual(set(UNREACHABLE), set(messages))
        for message in messages:
            if message in UNREACHABLE:
                continue
            with self.subTest(message=message):
                printed = [name for name, out in outputs.items() if re.search(message_pattern(message), out)]
                if not printed and not can_unshare():
                    self.skipTest("the search's runs need root and mount namespaces")
                self.assertTrue(printed, "no run printed it:\n" + "\n".join(
                    "%s: %r" % (name, out[-300:]) for name, out in outputs.items()))

    def test_the_page_lists_the_messages_of_the_programs_table(self):
        on_page = {m for names, _ in tagged_items("tolvenar.1", "DIAGNOSTICS") for m in names}
        text = "\n".join(unescape(line) for line in section("tolvenar.1", "DIAGNOSTICS"))
        # The page shows a message without its line end, and says where spaces come before it.
        table = {m.rstrip() for m in program_messages()}
        self.assertIn("Radio no found", table)
        for message in sorted(table):
            # The program's path and its port echoed are no messages of their own.
            if re.fullmatch(r"%[sdu]", message):
                continue
            with self.subTest(message=message):
                if "%d" in message:
                    # The search's result, shown on the page with its value.
                    self.assertRegex(text, message_pattern(message))
                else:
                    self.assertIn(message, on_page)
        self.assertEqual(on_page - table, set(), "on the page, not in the program's table")

    def test_buttons_are_the_ones_on_the_panel(self):
        buttons = []
        for names, _ in tagged_items("tolvenar.1", "BUTTONS"):
            if names == ["M1", "M10"]:  # "M1 to M10"
                buttons += ["M%d" % i for i in range(int(names[0][1:]), int(names[1][1:]) + 1)]
            else:
                buttons += names
        self.assertEqual(sorted(buttons), sorted(BUTTONS), "the page's buttons are the panel's")
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = sim_for(self, "--silent")
        panel = panel_for(self, sim.port, display=x.display)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        sim.wait_rx(STARTUP_LINES, timeout=15)
        img = Image(screenshot(x.display, os.path.join(sim.dir, "shot.png")), window_origin(x.display, wid))
        for label in buttons:
            with self.subTest(button=label):
                self.assertTrue(shows_label(img, BUTTONS[label], label), "the button does not read " + label)

    def test_searched_ports_are_the_programs_in_its_order(self):
        options = "\n".join(section("tolvenar.1", "OPTIONS"))
        on_page = re.findall(r"/dev/tty\w+", options[options.index("eleven"):])
        self.assertEqual(len(on_page), 11, on_page)
        self.assertEqual(on_page, port_names())


def help_options(program):
    """{option: its argument in lower case, or ""} as the program's --help lists them."""
    r = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    options = {m[0]: m[1].lower() for m in re.findall(r"^\s*(--[a-z-]+)(?: ([A-Z]+))?", r.stdout, re.M)}
    return {**options, "--help": ""}


def page_options(page):
    """{option: its argument, or ""} as the page's OPTIONS section lists them."""
    tags = [tag.split() for _, tag in tagged_items(page, "OPTIONS")]
    return {t[0]: " ".join(t[1:]) for t in tags}


def bold_words(page, name):
    """The words a section sets in bold (.B and the bold parts of .BR)."""
    words = []
    for line in section(page, name):
        if line.startswith(".B "):
            words += macro_args(line)
        elif line.startswith(".BR "):
            words += macro_args(line)[0::2]
    return {w for text in words for w in text.split()}


@needs_installed(os.path.exists(RADIO_BOARD), "radio-board is not built (no simavr)")
class RadioBoardPage(unittest.TestCase):
    def test_page_and_help_list_the_same_options(self):
        self.assertEqual(page_options("tolvenar-board.1"), help_options(RADIO_BOARD))

    def test_page_names_every_log_event(self):
        events = set(re.findall(rb'log(?:_bytes)?_at\(b, [^,]+, "([A-Z]+)"', program_sources("board")))
        self.assertLessEqual({b"TAKEN", b"TWI", b"RESET"}, events)
        self.assertEqual({e.decode() for e in events} - bold_words("tolvenar-board.1", "DESCRIPTION"), set())


class CtlPage(unittest.TestCase):
    def test_page_and_help_list_the_same_options(self):
        self.assertEqual(page_options("tolvenar-ctl.1"), help_options(CTL))

    def test_page_and_help_list_the_same_commands(self):
        on_page = [tag.split()[0] for _, tag in tagged_items("tolvenar-ctl.1", "COMMANDS")]
        out = subprocess.run([CTL, "--help"], capture_output=True, text=True, timeout=30).stdout
        listed = re.findall(r"^  ([a-z]+) ", out.split("commands:")[1].split("options:")[0], re.M)
        self.assertEqual(on_page, listed)
        self.assertEqual(len(listed), 6)
        for command in listed:
            r = subprocess.run([CTL, command, "--no-such-option"], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1, "the program knows %s" % command)
            self.assertIn("%s has no option --no-such-option" % command, r.stderr)


class RadioSimPage(unittest.TestCase):
    SAMPLES = {"ms": "20", "n": "3", "text": "OK\\r\\n"}

    def run_sim(self, args):
        """radio-sim with these options: the first line it printed, and its status after SIGTERM."""
        proc = subprocess.Popen([RADIO_SIM, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        try:
            first = proc.stdout.readline().strip()
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            return first, proc.wait(10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()

    def test_page_and_help_list_the_same_options(self):
        self.assertEqual(page_options("tolvenar-sim.1"), help_options(RADIO_SIM))

    def test_every_option_on_the_page_is_accepted(self):
        tmp = tempfile.mkdtemp(prefix="tolvenar-simpage-")
        self.addCleanup(shutil.rmtree, tmp, True)
        samples = dict(self.SAMPLES, path=os.path.join(tmp, "link"), file=os.path.join(tmp, "wire.log"))
        for _, tag in tagged_items("tolvenar-sim.1", "OPTIONS"):
            option, *metavar = tag.split()
            if option == "--help":
                continue
            args = [option] + [samples[m] for m in metavar]
            with self.subTest(args=args):
                first, status = self.run_sim(args)
                self.assertTrue(first.startswith("/dev/"), first)
                self.assertEqual(status, 0)

    def test_an_unknown_option_is_refused(self):
        # Without this the check above would prove nothing.
        first, status = self.run_sim(["--no-such-option"])
        self.assertNotEqual(status, 0)
        self.assertFalse(first.startswith("/dev/"), first)


if __name__ == "__main__":
    unittest.main()
