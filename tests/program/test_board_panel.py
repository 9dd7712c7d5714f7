"""The real panel against the simulated board under Xvfb: the panel's lines go through
the real firmware to the TEA5767 model, and what the model reads comes back on screen."""

import re
import time
import unittest

from harness import (BOXES, LIGHT_OFF, LIT, SLOW, STARTUP_LINES, Board, Image, Panel, Xvfb,
                     asset_pixels, board_built, box_shows, centre, click, find_window, light_is,
                     needs_installed, retune_lines, screenshot, wait_until, window_origin, xdotool)
from tea5767_sheet import Write, completed_words

BOOT_WORD = (41 << 8) | 212  # the firmware boots on 87.5 MHz


def tuned(board):
    """The first two bytes of the model's last write, as a register line pair."""
    writes = [b for kind, b in board.twi() if kind == "write"]
    return ["DATO1=%d" % writes[-1][0], "DATO2=%d" % writes[-1][1]] if writes else None


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class PanelOnBoard(unittest.TestCase):
    def test_start_up_tuning_readouts_retune_and_stand_by(self):
        x = Xvfb()
        self.addCleanup(x.stop)
        board = Board()
        self.addCleanup(board.cleanup)
        panel = Panel(board.port, display=x.display)
        self.addCleanup(panel.kill)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        origin = window_origin(x.display, wid)

        # Start-up completes through the firmware: wake-up, image, retunes and the first poll.
        self.assertTrue(wait_until(lambda: len(board.kind("RX")) >= STARTUP_LINES, 15),
                        board.kind("RX"))
        self.assertIn("OK\\r\\x0a", [t for _, t in board.kind("TX")])
        self.assertEqual(tuned(board), retune_lines(103.5))
        self.assertEqual([b for kind, b in board.twi() if kind == "write"][-1], [49, 117, 16, 16, 0],
                         "the panel's whole image")
        # The panel's truncated PLL word tunes 6 kHz below 103.5 MHz.
        writes = [t for _, t in board.kind("TWI") if t.startswith("write")]
        self.assertTrue(writes[-1].endswith(": 103.494 MHz mute=0 standby=0 mono=0"), writes)

        # The model's level 15 and stereo, read back through RATO4/RATO3, on screen.
        self.assertTrue(wait_until(lambda: len(board.kind("TX")) >= 3, 10), board.kind("TX"))
        time.sleep(0.6 * SLOW)
        sheet = asset_pixels("modelo1.png")
        img = Image(screenshot(x.display, board.dir + "/start.png"), origin)
        self.assertTrue(box_shows(img, BOXES[11], "99"), "level box")
        self.assertTrue(light_is(img, sheet, "stereo", LIT["stereo"]), "stereo light")
        self.assertTrue(box_shows(img, BOXES[0], "103.50"), "frequency box")

        # ">" retunes the model to 103.6 MHz, 100 kHz off: the level falls a few steps;
        # ">" again, 200 kHz off, it falls far and stereo goes.
        cx, cy = centre(">")
        click(x.display, wid, cx, cy)
        self.assertTrue(wait_until(lambda: tuned(board) == retune_lines(103.6), 10), board.twi())
        self.assertTrue(wait_until(lambda: any(t.startswith("RATO4=:192")
                                               for _, t in board.kind("TX")), 10), board.kind("TX"))
        time.sleep(0.6 * SLOW)
        img = Image(screenshot(x.display, board.dir + "/retuned.png"), origin)
        self.assertTrue(box_shows(img, BOXES[0], "103.60"), "frequency box")
        self.assertTrue(box_shows(img, BOXES[11], "79"), "level 12 shows 79")
        click(x.display, wid, cx, cy)
        self.assertTrue(wait_until(lambda: tuned(board) == retune_lines(103.7), 10), board.twi())
        self.assertTrue(wait_until(lambda: any(t.startswith("RATO4=:32")
                                               for _, t in board.kind("TX")), 10), board.kind("TX"))
        self.assertTrue(wait_until(lambda: any(t.startswith("RATO3=:55") for _, t in board.kind("TX")), 10))
        time.sleep(0.6 * SLOW)
        img = Image(screenshot(x.display, board.dir + "/mono.png"), origin)
        self.assertTrue(light_is(img, sheet, "stereo", LIGHT_OFF["stereo"]), "stereo light off")

        # More retunes, across the PLL's high bits: down through 102.x, a preset, the
        # band's top and bottom.
        for name in ["<", "<", "M3", ">|", "|<", "M1"]:
            before = len(board.kind("RX"))
            click(x.display, wid, *centre(name))
            self.assertTrue(wait_until(lambda: len(board.kind("RX")) >= before + 2, 10), name)
            time.sleep(0.4 * SLOW)
        self.assertTrue(wait_until(lambda: tuned(board) == retune_lines(103.5), 10), board.twi())
        self.check_every_write_against_the_panels_words(board)

        # Escape: mute and stand-by reach the model, and the panel ends.
        xdotool(x.display, "mousemove", "--window", wid, "300", "440")
        xdotool(x.display, "keydown", "Escape")
        status = panel.wait_exit()
        xdotool(x.display, "keyup", "Escape")
        self.assertEqual(status, 0, panel.output)
        self.assertTrue(wait_until(lambda: "standby=1" in board.kind("TWI")[-1][1], 5), board.twi())
        last = [b for kind, b in board.twi() if kind == "write"][-1]
        self.assertEqual(last[3], 80)
        self.assertTrue(last[0] & 0x80, "muted")
        self.check_every_write_against_the_panels_words(board)

    def check_every_write_against_the_panels_words(self, board):
        """While the chip is awake and unmuted it is only ever on a word the panel
        completed, and every word the panel completed reached the chip."""
        lines = []
        for _, text in board.kind("RX"):
            m = re.fullmatch(r"DATO([12])=(\d+)", text)
            if m:
                lines.append((int(m.group(1)), int(m.group(2))))
        words = completed_words(lines, BOOT_WORD)
        writes = [Write(b) for kind, b in board.twi() if kind == "write"]
        self.assertTrue(Write(writes[0].data).mute and writes[0].standby, "boots muted, in stand-by")
        heard = [w for w in writes if w.audible()]
        self.assertTrue(heard)
        strays = [w for w in heard if w.word not in words]
        self.assertEqual(strays, [], "audible on words the panel never completed")
        # Each completed word in the order the panel completed them (a write may repeat one).
        written = [w.word for w in writes]
        at = 0
        for word in words:
            self.assertIn(word, written[at:], "completed word %d never written" % word)
            at = written.index(word, at)
        # Every audible frequency lies in the band, with the oscillator in its range.
        for w in heard:
            self.assertTrue(87.4e6 <= w.hz() <= 108.1e6, w)


if __name__ == "__main__":
    unittest.main()
