"""The real firmware in radio-board, spoken to over its pseudo-terminal as a serial
terminal would: what it answers, and what reaches the TEA5767 model on its I2C bus."""

import os
import shutil
import tempfile
import unittest

from harness import Board, Line, board_built, needs_installed, wait_until

BOOT_IMAGE = [0x80, 0x00, 0x10, 0x10, 0x00]  # muted, PLL 0, HLSI, XTAL
IMAGE_103_5 = ["DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"]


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
        for text in ["RADIO1=\n", "\n\nRADIO1=\n", "RADIO1=\r\n", "\r\n\r\nRADIO1=\r\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text), "OK\r\n")

    def test_register_lines_reach_the_tuner_byte_exact(self):
        wait_until(self.writes, 5)
        self.assertEqual(self.writes(), [BOOT_IMAGE], "the boot image, muted")
        self.tune_103_5()
        # Each line rewrites all five bytes, with its own byte changed.
        self.assertEqual(self.writes()[1:], [
            [49, 0, 16, 16, 0], [49, 117, 16, 16, 0], [49, 117, 16, 16, 0],
            [49, 117, 16, 16, 0], [49, 117, 16, 16, 0]])
        self.assertEqual(self.line.ask("DATO2=250\r\nDATO1=45\n"), "")
        wait_until(lambda: len(self.writes()) >= 8, 5)
        self.assertEqual(self.writes()[-1], [45, 250, 16, 16, 0])
        self.assertIn("96.195 MHz mute=0 standby=0", self.board.kind("TWI")[-1][1])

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
                self.assertEqual(self.line.ask("RATO4=\n"), level)
                self.assertEqual(self.line.ask("RATO3=\r\n"), stereo)
                self.assertEqual(len(self.reads()), before + 2, "one tuner read per request")
        last = self.board.kind("TWI")[-1][1]
        self.assertIn("ready=0 level=0 stereo=0", last)
        writes = self.board.kind("TWI")
        self.assertTrue(any("mute=1 standby=1" in t for _, t in writes), writes)

    def test_junk_and_overlong_lines_get_no_reply_and_no_transfer(self):
        wait_until(self.writes, 5)
        transfers = len(self.board.twi())
        junk = ["", "rato4=", "RATO4", "RATO4= ", "DATO6=1", "DATO1=256", "DATO1=-1", "DATO1=4x",
                "RADIO1=\r\r", "OK", "DATO1=5" + "x" * 100, "RATO4=" + " " * 40, "\x00\xff\x1b[A",
                "RATO4=" * 30]
        self.assertEqual(self.line.ask("".join(j + "\n" for j in junk), quiet=1.0), "")
        self.assertEqual(len(self.board.twi()), transfers)
        self.assertEqual(self.line.ask("RATO4=\n"), "RATO4=:16\r\n", "still answering")

    def test_a_burst_of_requests_is_answered_in_order(self):
        self.tune_103_5()
        burst = ["RATO4=", "RATO3=", "RADIO1=", "RATO3=", "RATO4=", "RATO4=", "RADIO1=", "RATO3="]
        want = {"RATO4=": "RATO4=:240\r\n", "RATO3=": "RATO3=:183\r\n", "RADIO1=": "OK\r\n"}
        got = self.line.ask("".join(b + "\n" for b in burst) * 2, quiet=1.0)
        self.assertEqual(got, "".join(want[b] for b in burst) * 2)

class NoTuner(BoardTest):
    options = ("--no-tuner",)

    def test_every_tuner_command_gets_the_error_line_and_the_board_goes_on(self):
        for text in ["DATO1=49\n", "RATO4=\n", "RATO3=\n", "DATO5=0\r\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text), "ERROR tuner\r\n")
        self.assertEqual(self.line.ask("RADIO1=\n"), "OK\r\n")
        self.assertEqual(self.line.ask("junk\n"), "")


class StuckBus(BoardTest):
    options = ("--stuck-bus",)

    def test_time_outs_end_each_transfer_and_the_board_goes_on(self):
        for text in ["DATO1=49\n", "RATO4=\n", "RATO3=\n"]:
            with self.subTest(text=text):
                self.assertEqual(self.line.ask(text), "ERROR tuner\r\n")
        self.assertEqual(self.line.ask("RADIO1=\n"), "OK\r\n")
        self.assertEqual(self.board.twi(), [], "no transfer ever got through")
        # The first step times out after a few milliseconds of the board's time, not more.
        taken = [us for us, _ in self.board.kind("TAKEN")]
        sent = [us for us, _ in self.board.kind("TX")]
        self.assertLess(sent[0] - taken[0], 50000)


@needs_installed(board_built(), "radio-board or the firmware is not built")
class Lifetime(unittest.TestCase):
    def test_link_leads_to_the_board_and_sigterm_ends_it_cleanly(self):
        tmp = tempfile.mkdtemp(prefix="tolvenar-board-link-")
        self.addCleanup(shutil.rmtree, tmp, True)
        link = os.path.join(tmp, "ttyRADIO")
        board = Board("--link", link)
        self.addCleanup(board.cleanup)
        self.assertEqual(os.readlink(link), board.port)
        line = Line(link)
        self.assertEqual(line.ask("RADIO1=\n"), "OK\r\n")
        line.close()
        self.assertEqual(board.stop(), 0)
        self.assertEqual([k for _, _, k, _ in board.events()][-1], "STOP")
        self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()
