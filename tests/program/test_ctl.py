"""tolvenar-ctl against radio-sim (its stations and levels are known) and radio-board: each
command's output, messages and exit status; the scan finds exactly the band's stations and
puts the tuner back, also when stopped; a tune reaches the tuner as one whole word; a held
port is refused untouched; every port is closed with the settings it had."""

import grp
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (BUILD_DIR, NS_SCRIPT, SLOW, Board, Line, Picocom, Sim, board_built, can_unshare, children,
                     needs_installed, require, wait_until)
from test_board_boot import bootloader, tools_there
from test_manpages import port_names
from test_ports import Holder, cooked_fast, settings

CTL = os.path.join(BUILD_DIR, "tolvenar-ctl")

# radio-sim's band (sim/README.md): the level on each station; stereo from level 10 up.
BAND = {88.0: 12, 94.7: 10, 96.2: 8, 99.8: 13, 101.9: 6, 103.5: 15}
STATIONS = ["%.2f %d %s" % (f, level, "stereo" if level >= 10 else "mono") for f, level in sorted(BAND.items())]
# What a tuner that has just booted reads back: 87.5 MHz, asleep.
BOOTED = {"frequency": "87.50", "ready": "no", "band-limit": "no", "level": "0", "stereo": "no", "if": "0",
          "tuner": "tea5767"}


def ctl(*args, timeout=60, env=None):
    """Runs tolvenar-ctl to its end: (status, stdout, stderr)."""
    r = subprocess.run([CTL, *args], capture_output=True, text=True, timeout=timeout * SLOW, env=env,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout, r.stderr


def keys(out):
    return dict(line.split(" ", 1) for line in out.splitlines())


def word(mhz):
    """The panel's PLL word for a frequency (high side, 32.768 kHz, truncated)."""
    return int((mhz * 1e6 + 225000) * 4 / 32768)


def tuner_writes(sim):
    """Every write the tuner took, the boot's first: (PLL word, bytes, mute, standby) from the wire log."""
    out = []
    for _, kind, text in sim.events():
        if kind == "TUNER":
            m = re.match(r"((?:[0-9a-f]{2} ){5}): \S+ MHz mute=(\d) standby=(\d)", text)
            b = [int(x, 16) for x in m.group(1).split()]
            out.append(((b[0] & 0x3f) << 8 | b[1], b, m.group(2) == "1", m.group(3) == "1"))
    return out


# A holder of a port that names itself (prctl PR_SET_NAME) as a hostile program might.
NAMED_HOLDER = r"""
import ctypes, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
ctypes.CDLL(None).prctl(15, ctypes.c_char_p(os.fsencode(sys.argv[2])), 0, 0, 0)
print("ready", flush=True)
sys.stdin.read()
"""


class NamedHolder:
    def __init__(self, test, port, name):
        self.proc = subprocess.Popen([sys.executable, "-c", NAMED_HOLDER, port, os.fsdecode(name)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(lambda: self.proc.poll() is None and self.proc.communicate("", timeout=10))
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the holder could not take " + port)


class Commands(unittest.TestCase):
    def sim(self, *options):
        sim = Sim(*options)
        self.addCleanup(sim.stop)
        return sim

    def test_status_reads_the_tuner_as_it_is(self):
        sim = self.sim()
        status, out, err = ctl("status", sim.port)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "".join("%s %s\n" % kv for kv in BOOTED.items()), "order and values")
        self.assertEqual(ctl("tune", sim.port, "103.5")[0], 0)
        status, out, _ = ctl("status", sim.port)
        self.assertEqual(keys(out), dict(BOOTED, frequency="103.50", ready="yes", level="15", stereo="yes",
                                         **{"if": "55"}))
        self.assertEqual(sim.rx_lines()[-5:], ["RATO1=", "RATO2=", "RATO3=", "RATO4=", "TUNER="])

    def test_tune_reaches_the_tuner_as_one_whole_word_awake_and_unmuted(self):
        sim = self.sim()
        # radio-sim logs its boot's write a moment after it names its port.
        self.assertTrue(wait_until(lambda: tuner_writes(sim), 10), "no boot write in the wire log")
        for mhz, text in ((96.2, "96.2"), (103.5, "103.54"), (87.5, "87.46"), (108.0, "108"), (99.8, "99.8")):
            with self.subTest(text):
                before = len(tuner_writes(sim))
                old = tuner_writes(sim)[-1][0]
                self.assertEqual(ctl("tune", sim.port, text), (0, "", ""))
                wait_until(lambda: len(tuner_writes(sim)) > before + 1, 5)
                writes = tuner_writes(sim)[before:]
                new = word(mhz)
                for w, _, _, _ in writes:
                    # Never the new high bits with the old low ones: the old word or the new.
                    self.assertIn(w, (old, new), writes)
                self.assertEqual(writes[-1][0::2] + writes[-1][3:], (new, False, False))
                self.assertEqual(keys(ctl("status", sim.port)[1])["frequency"], "%.2f" % mhz)
        # The two PLL lines leave in one write, so nothing can come between them.
        i = sim.rx_lines().index("DATO1=%d" % (word(99.8) >> 8))
        self.assertEqual(sim.rx_lines()[i + 1], "DATO2=%d" % (word(99.8) & 0xff))
        self.assertEqual(ctl("tune", sim.port, "--keep-mute", "94.7"), (0, "", ""))
        wait_until(lambda: tuner_writes(sim)[-1][0] == word(94.7), 5)
        self.assertEqual(tuner_writes(sim)[-1][2:], (True, False))

    def test_mute_and_standby_change_only_their_bits(self):
        sim = self.sim()
        self.assertEqual(ctl("tune", sim.port, "99.8")[0], 0)
        for args, mute, standby in ((("mute", "on"), True, False), (("mute", "off"), False, False),
                                    (("standby", "on"), True, True), (("standby", "off"), False, False)):
            with self.subTest(args):
                self.assertEqual(ctl(args[0], sim.port, args[1]), (0, "", ""))
                wait_until(lambda: tuner_writes(sim)[-1][2:] == (mute, standby), 5)
                w, bytes_, m, s = tuner_writes(sim)[-1]
                self.assertEqual((w, m, s), (word(99.8), mute, standby))
                self.assertEqual(bytes_[2], 0x10, "byte 3 as the panel sets it")
        self.assertEqual(keys(ctl("status", sim.port)[1])["level"], "13")

    def test_scan_finds_exactly_the_bands_stations_and_goes_back(self):
        sim = self.sim()
        self.assertEqual(ctl("tune", sim.port, "96.2")[0], 0)
        before = len(tuner_writes(sim))
        status, out, err = ctl("scan", sim.port)
        self.assertEqual((status, err), (0, ""), "no progress line without a terminal")
        self.assertEqual(out.splitlines(), STATIONS)
        self.assertEqual(keys(ctl("status", sim.port)[1])["frequency"], "96.20")
        # Heard only back home: retuned there muted, then unmuted, never a step's station.
        writes = tuner_writes(sim)[before:]
        self.assertEqual([(w, m, s) for w, _, m, s in writes if not m], [(word(96.2), False, False)], writes[-3:])
        self.assertEqual(writes[-1][0::2], (word(96.2), False), "unmuted at the end")
        self.assertEqual(writes[-2][0::2], (word(96.2), True), "retuned before the unmute")
        # Every step was read after its tune had settled: ready by then, on the step's word.
        status, out, _ = ctl("scan", sim.port, "--all", "--step", "500", "--from", "88", "--to", "90")
        self.assertEqual(out.splitlines(), ["88.00 12 stereo", "88.50 1 mono", "89.00 1 mono", "89.50 1 mono",
                                            "90.00 1 mono"])
        cases = [(["--min-level", "11"], [s for s in STATIONS if int(s.split()[1]) >= 11]),
                 (["--from", "94.5", "--to", "96.3"], STATIONS[1:3]),
                 (["--to", "88.05", "--step", "50"], STATIONS[:1]),
                 (["--min-level=0", "--from", "100", "--to", "100.5"], ["100.00 1 mono"])]
        for args, want in cases:
            with self.subTest(args):
                self.assertEqual(ctl("scan", sim.port, *args)[1].splitlines(), want)
        status, out, _ = ctl("scan", sim.port, "--all")
        self.assertEqual(len(out.splitlines()), 206)
        self.assertEqual(ctl("scan", sim.port, "--stay")[0], 0)
        self.assertEqual(keys(ctl("status", sim.port)[1])["frequency"], "103.50")

    def test_scan_stopped_by_ctrl_c_puts_the_tuner_back(self):
        sim = self.sim()
        self.assertEqual(ctl("tune", sim.port, "101.9")[0], 0)
        before = cooked_fast(sim.port)
        # On a terminal, so the progress line shows too.
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(CTL, [CTL, "scan", sim.port])
        seen = b""
        deadline = time.monotonic() + 20 * SLOW
        while b"scanning 9" not in seen and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.5)[0]:
                seen += os.read(fd, 1024)
        self.assertIn(b"\rscanning 9", seen, "a progress line on the terminal")
        os.kill(pid, signal.SIGINT)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        # Killed by it once all is back, as a shell's 130 says.
        self.assertEqual(os.waitstatus_to_exitcode(status), -signal.SIGINT)
        self.assertNotIn(b"stereo", seen, "nothing printed after a stop")
        self.assertEqual(settings(sim.port), before, "the port's settings as they were")
        wait_until(lambda: tuner_writes(sim)[-1][0] == word(101.9), 5)
        self.assertEqual(tuner_writes(sim)[-1][2:], (False, False))
        self.assertEqual(keys(ctl("status", sim.port)[1])["frequency"], "101.90")

    def test_ctrl_c_stops_a_shell_loop_over_the_scan(self):
        # bash goes on with its loop after a program that ended with a status of its own,
        # and stops after one that the signal ended, when Ctrl-C on the terminal reached
        # both. A kill of the scan alone leaves the loop going, with the status 128 + n.
        sim = self.sim()
        self.assertEqual(ctl("tune", sim.port, "101.9")[0], 0)
        loop = 'while :; do "$0" scan "$1"; echo "status $?"; done'
        pid, fd = pty.fork()
        if pid == 0:
            os.execv("/bin/bash", ["bash", "-c", loop, CTL, sim.port])
        ended = []

        def reaped():
            if not ended:
                got, status = os.waitpid(pid, os.WNOHANG)
                if got == pid:
                    ended.append(status)
            return bool(ended)

        self.addCleanup(lambda: reaped() or (os.kill(pid, signal.SIGKILL), os.waitpid(pid, 0)))
        self.addCleanup(os.close, fd)
        seen = [b""]

        def read_until(text, after=0):
            deadline = time.monotonic() + 20 * SLOW
            while text not in seen[0][after:] and time.monotonic() < deadline:
                try:
                    if select.select([fd], [], [], 0.5)[0]:
                        seen[0] += os.read(fd, 1024)
                except OSError:  # the terminal's other side is gone
                    break
            return text in seen[0][after:]

        self.assertTrue(read_until(b"scanning 9"))
        scans = [c for c in children(pid) if os.readlink("/proc/%d/exe" % c) == os.path.realpath(CTL)]
        self.assertEqual(len(scans), 1, scans)
        os.kill(scans[0], signal.SIGTERM)
        self.assertTrue(read_until(b"status 143\r\n"), "the shell's status after a kill")
        again = len(seen[0])
        self.assertTrue(read_until(b"scanning 9", again), "the loop's next scan")
        os.write(fd, b"\x03")
        self.assertTrue(wait_until(reaped, 20), "the loop went on after Ctrl-C")
        self.assertEqual(os.waitstatus_to_exitcode(ended[0]), -signal.SIGINT)
        self.assertNotIn(b"status", seen[0][again:])
        self.assertEqual(sim.rx_lines().count("DATO1="), 2, "two scans, each asking where the tuner was")
        wait_until(lambda: tuner_writes(sim)[-1][0] == word(101.9), 5)
        self.assertEqual(tuner_writes(sim)[-1][2:], (False, False))

    def test_every_port_is_closed_with_its_settings(self):
        sim = self.sim()
        before = cooked_fast(sim.port)
        for args in (["status"], ["tune", "99.8"], ["mute", "on"], ["standby", "on"],
                     ["scan", "--from", "99", "--to", "99.5"]):
            with self.subTest(args):
                status = ctl(args[0], sim.port, *args[1:])[0]
                self.assertEqual(status, 0)
                self.assertEqual(settings(sim.port), before)

    def test_a_held_port_is_refused_and_left_alone(self):
        for kind in ("plain", "flock", "tiocexcl"):
            with self.subTest(kind):
                sim = self.sim()
                holder = Holder(self, sim.port, kind)
                status, out, err = ctl("tune", sim.port, "99.8")
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, "tolvenar-ctl: %s is held by python3, pid %d\n" % (sim.port, holder.proc.pid))
                self.assertEqual(sim.rx_lines(), [], "written to a port another program holds")
                self.assertEqual(holder.let_go(), holder.before, "the holder's settings changed")
        # A serial monitor as a maker has it open, named by the port and by the search.
        sim = self.sim()
        monitor = Picocom(self, sim.port)
        held = "%s is held by picocom, pid %d" % (sim.port, monitor.proc.pid)
        self.assertEqual(ctl("status", sim.port), (2, "", "tolvenar-ctl: %s\n" % held))
        self.assertEqual(sim.rx_lines(), [], "written to a port picocom holds")
        self.assertIsNone(monitor.proc.poll(), "picocom lost its port")

    def test_a_port_whose_holders_cannot_be_looked_for_is_left_alone(self):
        sim = self.sim()
        before = cooked_fast(sim.port)
        # With no descriptor to spare the look through /proc cannot even start.
        r = subprocess.run(["prlimit", "--nofile=5", CTL, "tune", sim.port, "99.8"], capture_output=True, text=True,
                           timeout=60 * SLOW)
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, "tolvenar-ctl: cannot tell whether another program holds %s (this program may "
                                   "open too few files), so it is left alone\n" % sim.port)
        self.assertEqual(sim.rx_lines(), [])
        self.assertEqual(settings(sim.port), before)

    def test_bad_arguments_give_one_clear_line_and_status_one_or_two(self):
        sim = self.sim()
        folder = tempfile.mkdtemp(prefix="tolvenar-ctl-")
        self.addCleanup(shutil.rmtree, folder, True)
        plain = os.path.join(folder, "ttyUSB0")
        open(plain, "w").close()
        cases = [
            (["tune", sim.port, "120"], 1, "120 MHz is outside the band, 87.5 to 108.0 MHz"),
            (["tune", sim.port, "87.4"], 1, "87.4 MHz is outside the band, 87.5 to 108.0 MHz"),
            (["tune", sim.port, "abc"], 1, "not a frequency in MHz: abc"),
            (["tune", sim.port, "9 9"], 1, "not a frequency in MHz: 9 9"),
            (["tune", sim.port, "-99"], 1, "not a frequency in MHz: -99"),
            (["tune"], 1, "tune needs a frequency in MHz"),
            (["tune", sim.port, "99", "100"], 1, "too many arguments for tune"),
            (["mute", sim.port, "maybe"], 1, "expected on or off, not maybe"),
            (["status", sim.port, "--all"], 1, "status has no option --all"),
            (["scan", sim.port, "--step", "15"], 1, "--step takes kHz, a multiple of 10 from 10 to 20500, not 15"),
            (["scan", sim.port, "--min-level", "16"], 1, "--min-level takes 0 to 15, not 16"),
            (["scan", sim.port, "--from", "100", "--to", "90"], 1, "--from 100.00 lies above --to 90.00"),
            (["scan", sim.port, "--from"], 1, "--from needs a value"),
            (["scan", sim.port, "--all=yes"], 1, "--all takes no value"),
            (["volume", sim.port], 1, "unknown command: volume"),
            ([], 1, "no command given"),
            (["status", folder], 2, "%s is a folder, not a serial port" % folder),
            (["status", plain], 2, "%s is not a serial port" % plain),
            (["status", folder + "/none"], 2, "cannot open %s/none: No such file or directory" % folder),
            # Names that reach some other terminal than a port of their own.
            (["status", "/dev/tty"], 2, "/dev/tty is an alias of a terminal, not a serial port"),
            (["status", "/dev/ptmx"], 2, "/dev/ptmx is an alias of a terminal, not a serial port"),
            (["status", "/dev/null"], 2, "/dev/null is not a serial port"),
        ]
        for args, want_status, message in cases:
            with self.subTest(args):
                status, out, err = ctl(*args)
                self.assertEqual((status, out), (want_status, ""))
                self.assertEqual(err.splitlines()[0], "tolvenar-ctl: " + message)
                if want_status == 1:
                    self.assertEqual(err.splitlines()[1:], ["try tolvenar-ctl --help"])
        self.assertEqual(sim.rx_lines(), [], "a refused command writes nothing")

    def test_a_silent_or_slow_module(self):
        silent = self.sim("--silent")
        self.assertEqual(ctl("status", silent.port), (2, "", "tolvenar-ctl: no module answers on %s\n" % silent.port))
        self.assertEqual(silent.rx_lines()[:2], ["", "RADIO1="])
        # Awake, but one request goes unanswered.
        mute = self.sim("--level-reply", "")
        status, out, err = ctl("status", mute.port)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "tolvenar-ctl: the module on %s did not answer in time\n" % mute.port)
        status, out, err = ctl("scan", mute.port)
        self.assertEqual((status, out, err), (3, "", "tolvenar-ctl: the module on %s left a request unanswered\n"
                                                      % mute.port))

    def test_help_and_version(self):
        status, out, err = ctl("--help")
        self.assertEqual((status, err), (0, ""))
        for command in ("ports", "status", "tune", "mute", "standby", "scan"):
            self.assertRegex(out, r"\n  %s " % command)
        status, out, err = ctl("--version")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^tolvenar-ctl \d+\.\d+\n$")


@needs_installed(board_built(), "radio-board is not built (no simavr)")
class OnTheBoard(unittest.TestCase):
    """The same commands through the real firmware in simavr, its tuner model on the I2C bus."""

    def board(self, *options):
        board = Board(*options)
        self.addCleanup(board.cleanup)
        return board

    def test_status_tune_scan_through_the_firmware(self):
        board = self.board()
        self.assertEqual(ctl("status", board.port), (0, "".join("%s %s\n" % kv for kv in BOOTED.items()), ""))
        self.assertEqual(ctl("tune", board.port, "99.8"), (0, "", ""))
        writes = [b for kind, b in board.twi() if kind == "write"]
        self.assertEqual(writes[-1], [word(99.8) >> 8, word(99.8) & 0xff, 0x10, 0x10, 0])
        for w in writes[1:]:
            self.assertIn((w[0] & 0x3f) << 8 | w[1], (word(87.5), word(99.8)), "a word half old, half new")
        self.assertEqual(keys(ctl("status", board.port)[1]),
                         dict(BOOTED, frequency="99.80", ready="yes", level="13", stereo="yes", **{"if": "55"}))
        status, out, err = ctl("scan", board.port)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), STATIONS)
        self.assertEqual(keys(ctl("status", board.port)[1])["frequency"], "99.80")

    def test_each_step_is_read_once_the_tuner_has_settled(self):
        board = self.board()
        self.assertEqual(ctl("scan", board.port, "--from", "99", "--to", "101")[0], 0)
        transfers = [(us, text.split()[0]) for us, text in board.kind("TWI")]
        writes = [i for i, (_, kind) in enumerate(transfers) if kind == "write"]
        self.assertGreaterEqual(len(writes), 22, transfers)
        # Each step's write (the last write puts the tuner back), then its first read: the
        # level is valid 10 ms after a tune (data sheet, Fig. 3), on the bytes as the line
        # carries them.
        for i in writes[1:-1]:
            read = next(j for j in range(i + 1, len(transfers)) if transfers[j][1] == "read")
            self.assertGreaterEqual(transfers[read][0] - transfers[i][0], 10000, transfers[i:read + 1])

    def test_mute_and_standby_reach_the_tuner_as_bits_of_the_panels_image(self):
        board = self.board()
        self.assertEqual(ctl("tune", board.port, "96.2")[0], 0)
        high, low = word(96.2) >> 8, word(96.2) & 0xff
        for args, image in ((("mute", "on"), [high | 0x80, low, 0x10, 0x10, 0]),
                            (("mute", "off"), [high, low, 0x10, 0x10, 0]),
                            (("standby", "on"), [high | 0x80, low, 0x10, 0x50, 0]),
                            (("standby", "off"), [high, low, 0x10, 0x10, 0])):
            with self.subTest(args):
                self.assertEqual(ctl(args[0], board.port, args[1]), (0, "", ""))
                self.assertEqual([b for kind, b in board.twi() if kind == "write"][-1], image)

    def test_a_board_without_its_tuner(self):
        board = self.board("--no-tuner")
        status, out, err = ctl("status", board.port)
        self.assertEqual((status, out), (3, "tuner error\n"))
        self.assertEqual(err, "tolvenar-ctl: the module on %s answered ERROR tuner: its tuner does not answer "
                              "on the I2C bus\n" % board.port)
        self.assertEqual(ctl("tune", board.port, "99.8")[0], 3)
        self.assertEqual(ctl("scan", board.port)[0], 3)


def write_bytes(port):
    """The five write bytes, asked with the module's own question (DATOn=); None for each the
    module did not answer."""
    line = Line(port)
    try:
        text = line.ask("".join("DATO%d=\n" % n for n in range(1, 6)), replies=5)
    finally:
        line.close()
    got = dict(re.findall(r"DATO([1-5])=:(\d+)\r\n", text))
    return [int(got[str(n)]) if str(n) in got else None for n in range(1, 6)]


# How the chip is left before a scan: the commands that put it so.
BEFORE = {"awake": [], "muted": [("mute", "on")], "stand-by": [("standby", "on")]}
# How the scan ends: run to its end, or stopped by a signal some steps in.
ENDS = ["finished", signal.SIGTERM, signal.SIGUSR1]


def scan_ended(test, module, received, end):
    """A scan on module's port ended as `end` says; (status, stderr)."""
    if end == "finished":
        status, _, err = ctl("scan", module.port, "--from", "99", "--to", "100")
        return status, err
    start = received().count("RATO4=")
    proc = subprocess.Popen([CTL, "scan", module.port], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
    # Some steps in: the tuner muted, awake, on one of them.
    if not wait_until(lambda: received().count("RATO4=") >= start + 3, 30):
        return None, "the scan did not start"
    proc.send_signal(end)
    _, err = proc.communicate(timeout=30 * SLOW)
    return proc.returncode, err


def all_at_once(cases, run):
    """run(case) for every case, each in a thread of its own; {case: its result}."""
    results = {}
    threads = [threading.Thread(target=lambda c=c: results.__setitem__(c, run(c))) for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class AsFound(unittest.TestCase):
    """A scan leaves the chip as it found it, frequency, mute and stand-by, however it ends:
    its write bytes (the module's question) and the tuner's last write as before."""

    def check(self, start, received, tuner_took):
        def run(case):
            state, end = case
            module = start()
            for command in [("tune", "101.9")] + BEFORE[state]:
                if ctl(command[0], module.port, *command[1:])[0] != 0:
                    return "%s failed" % (command,)
            before = write_bytes(module.port)
            earlier = len(tuner_took(module))
            status, err = scan_ended(self, module, received(module), end)
            # What the chip took last: the module takes the lines a moment after the scan's end.
            wait_until(lambda: tuner_took(module)[-1] == before, 5 * SLOW)
            return before, status, err, write_bytes(module.port), tuner_took(module)[earlier:]

        cases = [(state, end) for state in BEFORE for end in ENDS]
        results = all_at_once(cases, run)
        for state, end in cases:
            with self.subTest(before=state, end=end if end == "finished" else signal.Signals(end).name):
                self.assertNotIsInstance(results[(state, end)], str, results[(state, end)])
                before, status, err, after, took = results[(state, end)]
                self.assertNotIn(None, before, "the module did not answer its write question")
                self.assertEqual(before[0] & 0x80 != 0, state != "awake", "muted before: %s" % before)
                self.assertEqual(before[3] & 0x40 != 0, state == "stand-by", "stand-by before: %s" % before)
                self.assertEqual(status, 0 if end == "finished" else -end, err)
                self.assertEqual(err, "")
                self.assertEqual(after, before, "the write bytes")
                self.assertEqual(took[-1], before, "the tuner's last write")
                # Muted throughout but on its own frequency: no step and no retune heard.
                home = (before[0] & 0x3f) << 8 | before[1]
                heard = [w for w in took if not w[0] & 0x80 and ((w[0] & 0x3f) << 8 | w[1]) != home]
                self.assertEqual(heard, [], "unmuted off its frequency")

    def test_on_radio_sim(self):
        def start():
            sim = Sim()
            self.addCleanup(sim.stop)
            return sim
        self.check(start, lambda sim: sim.rx_lines, lambda sim: [w[1] for w in tuner_writes(sim)])

    @needs_installed(board_built(), "radio-board is not built (no simavr)")
    def test_on_radio_board(self):
        def start():
            board = Board()
            self.addCleanup(board.cleanup)
            return board
        self.check(start, lambda board: lambda: [text for _, text in board.kind("RX")],
                   lambda board: [b for kind, b in board.twi() if kind == "write"])

    def test_a_module_without_the_question_gets_its_frequency_back_awake_and_unmuted(self):
        # Firmware from before the question answers it with nothing; another kind of module
        # might answer an error line. Either way the scan ends as it always has.
        cases = [(reply, end) for reply in ("", "ERROR tuner\r\n") for end in ENDS]

        def run(case):
            reply, end = case
            sim = Sim("--write-reply", reply.replace("\r", "\\r").replace("\n", "\\n"))
            self.addCleanup(sim.stop)
            for command in (("tune", "101.9"), ("mute", "on")):
                if ctl(*command[:1], sim.port, *command[1:])[0] != 0:
                    return "%s failed" % (command,)
            status, err = scan_ended(self, sim, sim.rx_lines, end)
            home = wait_until(lambda: tuner_writes(sim)[-1][0] == word(101.9) and not tuner_writes(sim)[-1][2], 5)
            return status, err, home, tuner_writes(sim)[-1], write_bytes(sim.port)

        results = all_at_once(cases, run)
        for reply, end in cases:
            with self.subTest(reply=reply, end=end if end == "finished" else signal.Signals(end).name):
                self.assertNotIsInstance(results[(reply, end)], str, results[(reply, end)])
                status, err, home, last, question = results[(reply, end)]
                self.assertEqual(question, [None] * 5 if not reply else question, "the module's answers")
                self.assertEqual(status, 0 if end == "finished" else -end, err)
                self.assertEqual(err, "")
                self.assertTrue(home, "the tuner's last write: %s" % (last,))
                self.assertEqual((last[0], last[2], last[3]), (word(101.9), False, False))


@needs_installed(board_built() and tools_there(), "radio-board, simavr or the packaged bootloaders missing")
class ThroughTheBootloader(unittest.TestCase):
    """A board as it comes (Uno or Nano): every open resets it into its bootloader, which
    swallows the first bytes; the wake-up is sent again until the firmware answers."""

    def check(self, name):
        board = Board("--bootloader", bootloader(name))
        self.addCleanup(board.cleanup)
        self.assertEqual(ctl("tune", board.port, "99.8"), (0, "", ""))
        writes = [b for kind, b in board.twi() if kind == "write"]
        self.assertEqual(writes[-1], [word(99.8) >> 8, word(99.8) & 0xff, 0x10, 0x10, 0])
        # The next open resets it again: the firmware starts afresh, asleep on 87.5 MHz.
        self.assertEqual(ctl("status", board.port), (0, "".join("%s %s\n" % kv for kv in BOOTED.items()), ""))

    def test_optiboot(self):
        self.check("optiboot")

    def test_atmega_boot(self):
        self.check("atmegaboot")


class Search(unittest.TestCase):
    """No port named, and the ports command: the panel's device names, in a private /dev
    that holds only the links a test makes."""

    def search(self, links, *args, user=None, text=True):
        require(self, can_unshare(), "the search's runs need root and mount namespaces")
        ns = tempfile.mkdtemp(prefix="ns-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, ns, True)
        env = dict(os.environ, NS=ns, LINKS=" ".join("%s=%s" % kv for kv in links.items()))
        as_user = ["setpriv", "--reuid", str(user), "--regid", str(user), "--clear-groups"] if user else []
        r = subprocess.run(["unshare", "-m", "sh", "-c", NS_SCRIPT, "sh", *as_user, CTL, *args], capture_output=True,
                           text=text, env=env, timeout=120 * SLOW)
        return r.returncode, r.stdout, r.stderr

    def test_ports_lists_each_name_of_the_search_and_probes_only_free_ones(self):
        module, silent, held = Sim(), Sim("--silent"), Sim()
        for sim in (module, silent, held):
            self.addCleanup(sim.stop)
        holder = Holder(self, held.port)
        links = {"ttyUSB1": module.port, "ttyACM0": silent.port, "ttyS1": held.port}
        status, out, err = self.search(links, "ports")
        self.assertEqual((status, err), (0, ""))
        lines = dict(line.split(" ", 1) for line in out.splitlines())
        self.assertEqual(list(lines), port_names(), "the search's names in its order")
        self.assertEqual(lines["/dev/ttyUSB1"], "present allowed free")
        self.assertEqual(lines["/dev/ttyACM0"], "present allowed free")
        pid = holder.proc.pid
        self.assertRegex(lines["/dev/ttyS1"], r"^present allowed held pid=%d program=python3 at=/proc/%d/fd/\d+$"
                         % (pid, pid))
        self.assertEqual(lines["/dev/ttyUSB0"], "absent")
        self.assertEqual(module.rx_lines() + silent.rx_lines() + held.rx_lines(), [], "ports alone opens nothing")

        held_line = lines["/dev/ttyS1"]
        status, out, err = self.search(links, "ports", "--probe")
        self.assertEqual((status, err), (0, ""))
        lines = dict(line.split(" ", 1) for line in out.splitlines())
        self.assertEqual(lines["/dev/ttyUSB1"], "present allowed free module")
        self.assertEqual(lines["/dev/ttyACM0"], "present allowed free silent")
        self.assertEqual(lines["/dev/ttyS1"], held_line, "a held port is not probed")
        self.assertEqual(held.rx_lines(), [], "a held port is never written")
        self.assertEqual(holder.let_go(), holder.before, "a held port is never reconfigured")
        self.assertIn("RADIO1=", module.rx_lines())

    def test_ports_shows_holders_names_escaped_each_line_keeping_its_fields(self):
        # Names a process can give itself: terminal escapes, a carriage return that would
        # overwrite the line, fields of its own.
        names = [b"\x1b[2J\x1b[H", b"\x1b]0;pwned\x07", b"x\r/dev/ttyUSB0", b"a at=/dev/null", b"x free",
                 b"back\\x41\n"]
        links, holders = {}, []
        for i, name in enumerate(names):
            sim = Sim()
            self.addCleanup(sim.stop)
            holders.append(NamedHolder(self, sim.port, name))
            links["ttyUSB%d" % i if i < 4 else "ttyACM%d" % (i - 4)] = sim.port
        status, out, err = self.search(links, "ports", text=False)
        self.assertEqual((status, err), (0, b""))
        self.assertFalse(re.search(rb"[^\x21-\x7e \n]", out), out)
        lines = {line.split(b" ")[0].decode(): line.decode() for line in out.splitlines()}
        for (link, _), holder, name in zip(links.items(), holders, names):
            with self.subTest(name):
                shown = "".join(chr(c) if 0x21 <= c < 0x7f and c != 0x5c else "\\x%02x" % c
                                for c in name)
                pid = holder.proc.pid
                fields = lines["/dev/" + link].split(" ")
                self.assertEqual(fields[:6], ["/dev/" + link, "present", "allowed", "held", "pid=%d" % pid,
                                              "program=" + shown])
                self.assertRegex(fields[6], r"^at=/proc/%d/fd/\d+$" % pid)
                self.assertEqual(len(fields), 7, lines["/dev/" + link])

    def test_ports_names_the_group_that_may_open_a_port(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        # A pseudo-terminal's slave is its opener's, and its group's (tty where devpts gives it).
        group = grp.getgrgid(os.stat(sim.port).st_gid).gr_name
        status, out, err = self.search({"ttyUSB0": sim.port}, "ports", "--probe", user=65534)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], "/dev/ttyUSB0 present denied group=%s free" % group)
        self.assertEqual(sim.rx_lines(), [])

    def test_ports_with_no_port_present_says_so_on_standard_error(self):
        status, out, err = self.search({}, "ports")
        self.assertEqual((status, out), (0, "".join("%s absent\n" % name for name in port_names())))
        self.assertEqual(err, "tolvenar-ctl: none of the ports the panel searches is present: plug the board in\n")

    def test_the_empty_name_is_a_name_and_no_search(self):
        # As a script's unset variable passes it; a module waits where the search would look.
        sim = Sim()
        self.addCleanup(sim.stop)
        for args in (["status", ""], ["tune", "", "99.5"], ["mute", "", "on"], ["standby", "", "off"],
                     ["scan", ""]):
            with self.subTest(args):
                self.assertEqual(self.search({"ttyUSB0": sim.port}, *args),
                                 (2, "", "tolvenar-ctl: the empty name names no port (leave PORT out to "
                                         "search)\n"))
        self.assertEqual(sim.rx_lines(), [], "a port was written")

    def test_the_port_found_is_named_on_standard_error(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        status, out, err = self.search({"ttyACM1": sim.port}, "status")
        self.assertEqual((status, err), (0, "tolvenar-ctl: module found at /dev/ttyACM1\n"))
        self.assertEqual(keys(out), BOOTED)
        self.assertEqual(self.search({}, "tune", "99.8"),
                         (2, "", "tolvenar-ctl: no module found on any of the ports the panel searches "
                                 "(tolvenar-ctl ports lists them)\n"))


if __name__ == "__main__":
    unittest.main()
