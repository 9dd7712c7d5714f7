"""The manual pages and the desktop entry: they render and validate cleanly, and what
the pages name (messages, searched ports, buttons, emulator options) is what the
programs really have."""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import RADIO_BOARD, RADIO_SIM, needs_installed

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGING = os.path.join(SOURCE, "packaging")
PAGES = ["tolvenar.1", "radio-sim.1", "radio-board.1"]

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


def in_sources(text, sources):
    """Whether text appears in the sources, with non-ASCII characters as UTF-8 or as \\x escapes."""
    raw = text.encode("utf-8")
    def escaped(form):
        return "".join(c if ord(c) < 128 else "".join(form % b for b in c.encode("utf-8"))
                       for c in text).encode("ascii")
    return raw in sources or escaped("\\x%02x") in sources or escaped("\\x%02X") in sources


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


class TolvenarPage(unittest.TestCase):
    def test_messages_and_buttons_are_the_programs(self):
        sources = program_sources("app", "link", "panel", "tuner")
        messages = [m for names, _ in tagged_items("tolvenar.1", "DIAGNOSTICS") for m in names]
        self.assertIn("Radio no found", messages)
        for message in messages:
            with self.subTest(message=message):
                self.assertTrue(in_sources('"' + message, sources) or in_sources(message + "\\n", sources),
                                "no such message in the program: " + message)

        panel = program_sources("panel")
        buttons = []
        for names, _ in tagged_items("tolvenar.1", "BUTTONS"):
            if names == ["M1", "M10"]:  # "M1 to M10"
                buttons += ["M%d" % i for i in range(1, 11)]
            else:
                buttons += names
        self.assertEqual(len(buttons), 17, buttons)
        for label in buttons:
            with self.subTest(button=label):
                self.assertIn(('"' + label + '"').encode(), panel)

    def test_searched_ports_are_the_programs_in_its_order(self):
        options = "\n".join(section("tolvenar.1", "OPTIONS"))
        on_page = re.findall(r"/dev/tty\w+", options[options.index("eleven"):])
        search = program_sources("link").decode("utf-8", "replace")
        in_program = re.findall(r'"(/dev/tty\w+)"', search)
        self.assertEqual(len(on_page), 11, on_page)
        self.assertEqual(on_page, in_program)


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


@needs_installed(os.path.exists(RADIO_BOARD), "radio-board is not built (no simavr)")
class RadioBoardPage(unittest.TestCase):
    def test_page_and_help_list_the_same_options(self):
        self.assertEqual(page_options("radio-board.1"), help_options(RADIO_BOARD))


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
        self.assertEqual(page_options("radio-sim.1"), help_options(RADIO_SIM))

    def test_every_option_on_the_page_is_accepted(self):
        tmp = tempfile.mkdtemp(prefix="tolvenar-simpage-")
        self.addCleanup(shutil.rmtree, tmp, True)
        samples = dict(self.SAMPLES, path=os.path.join(tmp, "link"), file=os.path.join(tmp, "wire.log"))
        for _, tag in tagged_items("radio-sim.1", "OPTIONS"):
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
