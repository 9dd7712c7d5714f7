"""The real firmware in radio-board, spoken to over its pseudo-terminal as a serial
terminal would: what it answers, and what reaches the TEA5767 model on its I2C bus."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import RADIO_BOARD, Board, Line, board_built, needs_installed, wait_until
from tea5767_sheet import Write

BOOT_IMAGE = [0xA9, 0xD4, 0x10, 0x50, 0x00]  # muted, stand-by, 87.5 MHz, HLSI, XTAL
IMAGE_103_5 = ["DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"]


def bus_lines(events):
    """The (scl, sda) levels of the board's bus wires, in order, from the idle (1, 1)."""
    states = [(1, 1)]
    for _, _, kind, text in events:
        if kind == "LINES":
            new = dict(part.split("=") for part in text.split())
            states.append((int(new["scl"]), int(new["sda"])))
    return states


def scl_rises(states):
    return sum(1 for a, b in zip(states, states[1:]) if b[0] and not a[0])


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class BoardTest(unittest.TestCase):
    options = ()

    def setUp(self):
        self.board = Board(*self.options)
        self.addCleanup(self.board.cleanup)
        self.line = Line(self.board.port)
        self.addCleanup(self.line.close)

    def writes(self):
        return [b for kind, b in self.board.twi() if kind == "write"]

    def reads(self):
        return [b for kind, b in self.board.twi() if kind == "read"]

    def tune_103_5(self):
        self.assertEqual(self.line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
        wait_until(lambda: len(self.writes()) >= 6, 5)


class Answers(BoardTest):
    def test_wake_up_is_answered_ok(self):
        # A bootloader at another speed leaves non-printing bytes ahead of the wake-up.
        for text in ["RADIO1=\n", "\n\nRADIO1=\n", "RADIO1=\r\n", "\r\n\r\nRADIO1=\r\n",
                     "\x00RADIO1=\n", "\n\x00\xe0\xf8RADIO1=\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text, replies=1), "OK\r\n")

    def test_register_lines_reach_the_tuner_byte_exact(self):
        wait_until(self.writes, 5)
        self.assertEqual(self.writes(), [BOOT_IMAGE], "the boot image, muted and in stand-by")
        boot = Write(BOOT_IMAGE)
        self.assertTrue(boot.mute and boot.standby)
        self.assertAlmostEqual(boot.hz(), 87.5e6, delta=8192)
        self.tune_103_5()
        # Each line rewrites all five bytes, with its own byte changed; the line 1 that
        # moves the high bits goes out on the boot word until its line 2.
        self.assertEqual(self.writes()[1:], [
            [41, 212, 16, 80, 0], [49, 117, 16, 80, 0], [49, 117, 16, 80, 0],
            [49, 117, 16, 16, 0], [49, 117, 16, 16, 0]])
        # A line 1 alone that moves the high bits is written as received after the bound.
        self.assertEqual(self.line.ask("DATO2=250\r\nDATO1=45\n"), "")
        wait_until(lambda: len(self.writes()) >= 9, 5)
        self.assertEqual(self.writes()[6:], [[49, 250, 16, 16, 0], [49, 250, 16, 16, 0],
                                             [45, 250, 16, 16, 0]])
        held = [us for us, t in self.board.kind("TWI") if t.startswith("write")][-2:]
        self.assertGreaterEqual(held[1] - held[0], 249000, "held for the bound (a 1 ms clock)")
        self.assertIn("96.195 MHz mute=0 standby=0", self.board.kind("TWI")[-1][1])

    def test_stand_by_until_the_panels_byte_4(self):
        wait_until(self.writes, 5)
        self.assertEqual(self.line.ask("RATO4=\n", replies=1), "RATO4=:0\r\n")
        self.assertEqual(self.line.ask("DATO1=49\nDATO2=117\nDATO3=16\nRATO4=\nRATO3=\n", replies=2),
                         "RATO4=:0\r\nRATO3=:0\r\n")
        self.assertEqual(self.line.ask("DATO4=16\nRATO4=\n", replies=1), "RATO4=:240\r\n")
        self.assertTrue(all(Write(w).standby for w in self.writes()[:-1]))
        self.assertFalse(Write(self.writes()[-1]).standby)

    def test_status_requests_are_answered_from_the_tuner(self):
        self.tune_103_5()
        cases = [
            ([], "RATO4=:240\r\n", "RATO3=:183\r\n"),                   # 103.5: level 15, stereo
            (["DATO1=45", "DATO2=250"], "RATO4=:128\r\n", "RATO3=:55\r\n"),  # 96.2: level 8, mono
            (["DATO1=173"], "RATO4=:128\r\n", "RATO3=:55\r\n"),         # mute changes no reading
            (["DATO4=80"], "RATO4=:0\r\n", "RATO3=:0\r\n"),             # stand-by
        ]
        for lines, level, stereo in cases:
            with self.subTest(lines=lines):
                before = len(self.reads())
                self.line.ask("".join(l + "\n" for l in lines))
                self.assertEqual(self.line.ask("RATO4=\n", replies=1), level)
                self.assertEqual(self.line.ask("RATO3=\r\n", replies=1), stereo)
                self.assertEqual(len(self.reads()), before + 2, "one tuner read per request")
        last = self.board.kind("TWI")[-1][1]
        self.assertIn("ready=0 level=0 stereo=0", last)
        writes = self.board.kind("TWI")
        self.assertTrue(any("mute=1 standby=1" in t for _, t in writes), writes)

    def test_junk_and_overlong_lines_get_no_reply_and_no_transfer(self):
        wait_until(self.writes, 5)
        transfers = len(self.board.twi())
        junk = ["", "rato4=", "RATO4", "RATO4= ", "DATO6=1", "DATO1=256", "DATO1=-1", "DATO1=4x",
                "RADIO1= ", "OK", "DATO1=5" + "x" * 100, "RATO4=" + " " * 40, "\x00\xff\x1b[A",
                "RATO4=" * 30, "XRATO4=", "\x80 RATO4=", "\x00XDATO4=16"]
        self.assertEqual(self.line.ask("".join(j + "\n" for j in junk), quiet=1.0), "")
        self.assertEqual(len(self.board.twi()), transfers)
        self.assertEqual(self.line.ask("RATO4=\n", replies=1), "RATO4=:0\r\n", "still answering")

    def test_a_burst_of_requests_is_answered_in_order(self):
        self.tune_103_5()
        burst = ["RATO4=", "RATO3=", "RADIO1=", "RATO3=", "RATO4=", "RATO4=", "RADIO1=", "RATO3="]
        want = {"RATO4=": "RATO4=:240\r\n", "RATO3=": "RATO3=:183\r\n", "RADIO1=": "OK\r\n"}
        got = self.line.ask("".join(b + "\n" for b in burst) * 2, quiet=1.0)
        self.assertEqual(got, "".join(want[b] for b in burst) * 2)

    def test_no_register_line_is_lost_to_a_burst_of_requests(self):
        self.tune_103_5()
        before = len(self.writes())
        # 240 requests in one write, a register line after every six: the replies need
        # more time on the line than the requests, so some are dropped, never a line.
        values = [111 if i % 2 else 239 for i in range(40)]  # search on, mute on and off
        text = "".join("RATO4=\nRATO3=\n" * 3 + "DATO1=%d\n" % v for v in values)
        self.line.send(text)
        got = self.line.take(quiet=1.5)
        self.assertTrue(wait_until(lambda: len(self.board.kind("RX")) >= 5 + 280, 10))
        writes = [Write(w) for w in self.writes()[before:]]
        # Every line reached the chip, in order. They move the high bits (49 -> 47), so
        # the first ones go out on the old word until the bound writes the new one: one
        # extra write, with the same mute and search bits as the line before it.
        self.assertIn(len(writes), (40, 41))
        bits = [(w.mute, w.search) for w in writes]
        collapsed = [b for i, b in enumerate(bits) if i == 0 or b != bits[i - 1]]
        self.assertEqual(collapsed, [(bool(v & 0x80), bool(v & 0x40)) for v in values], writes)
        self.assertEqual(writes[-1].data[0], values[-1])
        replies = got.split("\r\n")
        self.assertEqual(replies[-1], "")
        # Whole replies only (the tuner ends up on 47/117, noise), fewer than asked for.
        self.assertTrue(all(re.fullmatch(r"RATO4=:(240|16)|RATO3=:(183|55)", r) for r in replies[:-1]),
                        replies)
        self.assertGreater(len(replies) - 1, 100)
        self.assertEqual(self.line.ask("RATO4=\n", replies=1), "RATO4=:16\r\n", "still answering")

class NoTuner(BoardTest):
    options = ("--no-tuner",)

    def test_every_tuner_command_gets_the_error_line_and_the_board_goes_on(self):
        for text in ["DATO1=49\n", "RATO4=\n", "RATO3=\n", "DATO5=0\r\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text, replies=1), "ERROR tuner\r\n")
        self.assertEqual(self.line.ask("RADIO1=\n", replies=1), "OK\r\n")
        self.assertEqual(self.line.ask("junk\n"), "")


class StuckBus(BoardTest):
    options = ("--stuck-bus",)

    def test_a_tuner_left_mid_byte_is_clocked_free_and_the_write_retried(self):
        self.assertTrue(wait_until(self.writes, 5), self.board.events())
        self.assertEqual(self.writes(), [BOOT_IMAGE])
        lines = bus_lines(self.board.events())
        # Nine clocks, then SCL rises once more for the STOP: SDA rising while SCL is high.
        self.assertEqual(scl_rises(lines), 10, lines)
        self.assertEqual(lines[-2:], [(1, 0), (1, 1)], lines)
        # The recovery comes after the first attempt timed out, the write after it.
        kinds = [k for _, _, k, _ in self.board.events() if k in ("LINES", "TWI")]
        self.assertEqual(kinds[-1], "TWI")
        self.assertEqual(self.line.ask("DATO4=16\nRATO4=\n", replies=1), "RATO4=:16\r\n")


class SdaShorted(BoardTest):
    options = ("--sda-shorted",)

    def test_a_bus_that_stays_stuck_answers_the_error_after_one_retry(self):
        for text in ["DATO3=16\n", "RATO4=\n", "RATO3=\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text, replies=1), "ERROR tuner\r\n")
        self.assertEqual(self.line.ask("RADIO1=\n", replies=1), "OK\r\n")
        self.assertEqual(self.board.twi(), [], "no transfer ever got through")
        # Boot and three commands: a recovery each, nine clocks and the STOP's SCL rise;
        # SDA never comes up.
        lines = bus_lines(self.board.events())
        self.assertEqual(scl_rises(lines), 4 * 10)
        self.assertFalse(any(sda for _, sda in lines[1:]))
        # Two attempts of a few milliseconds each, not more.
        taken = [us for us, _ in self.board.kind("TAKEN")]
        sent = [us for us, _ in self.board.kind("TX")]
        self.assertLess(sent[0] - taken[0], 20000)
        self.assertGreater(sent[0] - taken[0], 2 * 2000)


class CompatOnly(BoardTest):
    options = ("--chip", "rda5807m-compat-only")

    def test_a_module_answering_only_at_0x60_is_driven_as_a_tea5767(self):
        self.assertEqual(self.line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
        self.assertEqual(self.line.ask("RATO4=\n", replies=1), "RATO4=:240\r\n")
        twi = [text for _, text in self.board.kind("TWI")]
        self.assertIn("rda5807m@60 write 31 75 10 10 00 : 103.494 MHz mute=0 standby=0 mono=0", twi)
        self.assertTrue(all(t.startswith("rda5807m@60 ") for t in twi), twi)
        self.assertTrue(self.board.kind("START")[0][1].endswith(" chip rda5807m-compat-only"))


@needs_installed(board_built(), "radio-board or the firmware is not built")
class ChipChoice(unittest.TestCase):
    def test_an_unknown_chip_and_a_stuck_bus_without_the_tea5767_are_refused(self):
        for args, message in [(["--chip", "tea5768"], "unknown chip tea5768 (tea5767, rda5807m, "),
                              (["--chip", "rda5807m", "--stuck-bus"], "--stuck-bus is the TEA5767's")]:
            with self.subTest(args=args):
                r = subprocess.run([RADIO_BOARD, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")


@needs_installed(board_built(), "radio-board or the firmware is not built")
class Lifetime(unittest.TestCase):
    def test_link_leads_to_the_board_and_each_close_request_ends_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                tmp = tempfile.mkdtemp(prefix="tolvenar-board-link-")
                self.addCleanup(shutil.rmtree, tmp, True)
                link = os.path.join(tmp, "ttyRADIO")
                board = Board("--link", link)
                self.addCleanup(board.cleanup)
                self.assertEqual(os.readlink(link), board.port)
                line = Line(link)
                self.assertEqual(line.ask("RADIO1=\n", replies=1), "OK\r\n")
                line.close()
                board.proc.send_signal(sig)
                self.assertEqual(board.proc.wait(10), 0)
                self.assertEqual([k for _, _, k, _ in board.events()][-1], "STOP")
                self.assertFalse(os.path.lexists(link))

    def test_a_log_reader_that_goes_away_does_not_end_it(self):
        # The log on standard error, a pipe whose reader closes: writes fail, no SIGPIPE.
        proc = subprocess.Popen([RADIO_BOARD], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        port = proc.stdout.readline().strip()
        proc.stderr.close()
        line = Line(port)
        self.addCleanup(line.close)
        # With its log gone, the firmware's start shows only as its first answer: what comes
        # before the start is lost, so the line is asked until it answers.
        self.assertTrue(wait_until(lambda: line.ask("RADIO1=\n", quiet=0.5) == "OK\r\n", 60), "no answer")
        for _ in range(3):
            self.assertEqual(line.ask("RADIO1=\n", replies=1), "OK\r\n")
        self.assertIsNone(proc.poll())
        proc.terminate()
        self.assertEqual(proc.wait(10), 0)
        proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
