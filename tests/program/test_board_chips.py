"""The firmware on each chip radio-board can put on its bus: the panel's start, tuning,
presets, mute, readouts and stand-by send the same lines and show the same pictures
whatever the chip; an RDA5807M is tuned once per retune, never on a half-written word;
tolvenar-ctl's status names the chip and its scan finds the same stations; a bus with no
tuner, a chip that is neither, and an RDA5807M that answers only at 0x60 are each
handled as the firmware's finding of its chip says."""

import math
import re
import time
import unittest

from harness import (BOXES, BUTTON_UP, LIGHT_OFF, LIT, SLOW, STARTUP_LINES, Board, Line, Panel, Xvfb,
                     asset_pixels, board_built, box_shows, button_is, centre, click, find_window, light_is,
                     needs_installed,
                     retune_lines, screenshot, strip_polls, wait_until, window_origin, xdotool)
from harness import Image as Picture
from test_ctl import STATIONS, ctl, keys

# Each chip, and what the firmware drives it as: an RDA5807M that answers at 0x11 natively
# (at 0x60 too or not), one that answers only at 0x60 in its TEA5767 mode.
DRIVEN = {
    "tea5767": "tea5767",
    "rda5807m": "rda5807m",
    "rda5807m-compat": "rda5807m",
    "rda5807m-compat-only": "tea5767",
}
IMAGE_103_5 = ["DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"]
WINDOW = (450, 480)


def word_of(lines):
    """The PLL word a DATO1/DATO2 pair's values make."""
    return ((lines[0] & 0x3F) << 8) | lines[1]


def channel_of(word):
    """The RDA5807M's channel nearest to a high-side word's frequency (87.0 MHz + n x 0.1),
    from the chip's data sheet: f = word x 8192 Hz - 225 kHz."""
    hz = word * 8192 - 225000
    return min(210, max(0, math.floor((hz - 86950000) / 100000)))


def rda_writes(board):
    """Every register the firmware wrote at 0x10: (time, register, value)."""
    out = []
    for us, text in board.kind("TWI"):
        m = re.match(r"rda5807m@10 write ([0-9a-f]{2})=([0-9a-f]{4})", text)
        if m:
            out.append((us, int(m.group(1), 16), int(m.group(2), 16)))
    return out


def rda_tunes(board):
    """The channels the RDA5807M was told to tune to (register 0x03 with TUNE), in order."""
    return [v >> 6 for _, r, v in rda_writes(board) if r == 3 and v & 0x10]


def rda_started(board):
    """The crystal's start-up is over: register 0x02 written with DHIZ, which the firmware
    leaves clear until then."""
    return any(r == 2 and v & 0x8000 for _, r, v in rda_writes(board))


def data_writes(board):
    """The transfers that wrote something to a chip: neither an address-only probe nor the
    register number of an indexed read."""
    return [t for _, t in board.kind("TWI") if re.match(r"(\S+@[0-9a-f]{2} )?write (?!reg=)\S", t)]


def completed_words(rx_lines, start_word):
    """The PLL words the panel's DATO1/DATO2 lines complete, in order (a line 1 that keeps
    the high bits completes them with the low byte there)."""
    high, low = start_word >> 8, start_word & 0xFF
    words = []
    for line in rx_lines:
        m = re.fullmatch(r"DATO([12])=(\d+)", line)
        if not m:
            continue
        value = int(m.group(2))
        if m.group(1) == "1":
            if value & 0x3F == high:
                words.append((high << 8) | low)
            high = value & 0x3F
        else:
            low = value
            words.append((high << 8) | low)
    return words


def window_rows(img):
    """The window's pixels, one bytes object a row."""
    width = WINDOW[0] * 3
    starts = [((img.oy + y) * img.w + img.ox) * 3 for y in range(WINDOW[1])]
    return [bytes(img.rgb[at:at + width]) for at in starts]


def collapsed(values):
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


def ready(board, chip):
    """Waits until the chip can be tuned: an RDA5807M's crystal has started."""
    if DRIVEN[chip] == "rda5807m":
        return wait_until(lambda: rda_started(board), 10)
    return True


class ChipTest(unittest.TestCase):
    def board(self, chip):
        board = Board("--chip", chip)
        self.addCleanup(board.cleanup)
        return board


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class PanelOnEachChip(ChipTest):
    def run_panel(self, chip):
        """The panel's session on a board with the chip: its lines (the polls left out) and
        the window's pictures at each step, once the readouts have come."""
        x = Xvfb()
        self.addCleanup(x.stop)
        board = self.board(chip)
        panel = Panel(board.port, display=x.display)
        self.addCleanup(panel.kill)
        wid = find_window(x.display)
        self.assertIsNotNone(wid, panel.output)
        origin = window_origin(x.display, wid)
        sheet = asset_pixels("modelo1.png")
        shots = []

        def replied(text, after):
            return wait_until(lambda: any(t.startswith(text) for _, t in board.kind("TX")[after:]), 15)

        def shows(img, state, button=None):
            # The readouts and lights, and the button clicked drawn up again.
            mhz, level, stereo, mute = state
            return ((button is None or button_is(img, sheet, button, BUTTON_UP))
                    and box_shows(img, BOXES[0], mhz) and box_shows(img, BOXES[11], level)
                    and light_is(img, sheet, "stereo", (LIT if stereo else LIGHT_OFF)["stereo"])
                    and light_is(img, sheet, "mute", (LIT if mute else LIGHT_OFF)["mute"]))

        def shot(name, state, button=None):
            # The picture once it shows what the replies say; then the whole window's rows.
            seen = []

            def looks():
                seen[:] = [Picture(screenshot(x.display, "%s/%s-%s.png" % (board.dir, chip, name)), origin)]
                return shows(seen[0], state, button)

            self.assertTrue(wait_until(looks, 10 * SLOW), "%s: %s" % (chip, name))
            shots.append((name, window_rows(seen[0])))

        self.assertTrue(wait_until(lambda: len(board.kind("RX")) >= STARTUP_LINES, 15), board.kind("RX"))
        self.assertTrue(replied("RATO4=:240", 0), board.kind("TX"))
        self.assertTrue(replied("RATO3=:183", 0), board.kind("TX"))
        shot("start", ("103.50", "99", True, False))

        # Each click, the reply it brings, and what the panel then shows: frequency, level,
        # stereo light, mute light.
        steps = [
            (">", "RATO4=:192", ("103.60", "79", True, False)),
            (">", "RATO3=:55", ("103.70", "13", False, False)),
            ("MUTE", None, ("103.70", "13", False, True)),
            ("<", "RATO4=:192", ("103.60", "79", True, True)),
            ("MUTE", None, ("103.60", "79", True, False)),
            ("M3", "RATO4=:192", ("88.00", "79", True, False)),
            ("M4", "RATO4=:160", ("94.70", "66", True, False)),
            (">|", "RATO4=:16", ("95.70", "6", False, False)),
            ("|<", "RATO4=:160", ("94.70", "66", True, False)),
            ("M1", "RATO3=:183", ("103.50", "99", True, False)),
        ]
        for i, (name, reply, state) in enumerate(steps):
            before_rx, before_tx = len(board.kind("RX")), len(board.kind("TX"))
            click(x.display, wid, *centre(name))
            self.assertTrue(wait_until(lambda: len(board.kind("RX")) > before_rx, 10), name)
            if reply:
                self.assertTrue(replied(reply, before_tx), (chip, name, board.kind("TX")[before_tx:]))
            shot("%d-%s" % (i, name), state, name)

        # Escape: mute and stand-by reach the chip, and the panel ends.
        xdotool(x.display, "mousemove", "--window", wid, "300", "440")
        xdotool(x.display, "keydown", "Escape")
        status = panel.wait_exit()
        xdotool(x.display, "keyup", "Escape")
        self.assertEqual(status, 0, panel.output)
        rx = [t for _, t in board.kind("RX")]
        if DRIVEN[chip] == "rda5807m":
            self.assertTrue(wait_until(lambda: [(r, v) for _, r, v in rda_writes(board) if r == 2][-1][1] & 1 == 0, 5),
                            "stand-by: ENABLE clear")
            self.assertFalse([v for _, r, v in rda_writes(board) if r == 2][-1] & 0x4000, "muted: DMUTE clear")
            # One tune per channel the panel's completed words move to, each to such a
            # channel: never one for a half-written word.
            # (The boot's word is written in stand-by: no tune.)
            channels = collapsed([channel_of(w) for w in completed_words(rx, (41 << 8) | 212)])
            self.assertEqual(rda_tunes(board), channels)
        else:
            self.assertTrue(wait_until(lambda: "standby=1" in board.kind("TWI")[-1][1], 5), board.kind("TWI")[-3:])
        return {"lines": strip_polls(rx), "shots": shots}

    def test_the_panel_sends_and_shows_the_same_on_every_chip(self):
        runs = {chip: self.run_panel(chip) for chip in DRIVEN}
        first = runs["tea5767"]
        for chip, run in runs.items():
            with self.subTest(chip=chip):
                self.assertEqual(run["lines"], first["lines"], "the panel's lines")
                self.assertEqual([n for n, _ in run["shots"]], [n for n, _ in first["shots"]])
                for (name, rows), (_, want) in zip(run["shots"], first["shots"]):
                    differ = sum(1 for a, b in zip(rows, want) if a != b)
                    self.assertEqual(differ, 0, "%s: %d rows of the %s picture differ" % (chip, differ, name))


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class RdaRetunes(ChipTest):
    def test_one_tune_per_retune_never_on_a_half_written_word(self):
        board = self.board("rda5807m")
        line = Line(board.port)
        self.addCleanup(line.close)
        self.assertTrue(ready(board, "rda5807m"))
        self.assertEqual(line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
        self.assertTrue(wait_until(lambda: rda_tunes(board) == [165], 5), rda_writes(board))
        # Retunes as the panel sends them, line 1 then line 2 80 ms apart, across the high
        # bits (103.5 -> 96.2 -> 99.8); mute and stand-by in between tune nothing.
        for lines, tunes in [
            (retune_lines(96.2), [165, 92]),
            (["DATO1=173"], [165, 92]),                  # mute, the high bits kept
            (retune_lines(99.8, muted=True), [165, 92, 128]),
            (["DATO1=47"], [165, 92, 128]),              # unmute
            (["DATO4=80"], [165, 92, 128]),              # stand-by
            (["DATO4=16"], [165, 92, 128, 128]),         # the wake tunes again
        ]:
            with self.subTest(lines=lines):
                for l in lines:
                    line.send(l + "\n")
                    time.sleep(0.08)
                self.assertEqual(line.ask("RATO1=\n", replies=1)[:6], "RATO1=")
                self.assertEqual(rda_tunes(board), tunes)
        # A line 1 alone that moves the high bits is written as received after its bound:
        # one tune, to "new high + old low".
        line.send("DATO1=45\n")
        self.assertTrue(wait_until(lambda: len(rda_tunes(board)) == 5, 5), rda_writes(board))
        self.assertEqual(rda_tunes(board)[-1], channel_of((45 << 8) | 178))
        self.assertEqual(line.ask("RATO4=\nRATO3=\n", replies=2, quiet=1.0)[:6], "RATO4=")


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class CtlOnEachChip(ChipTest):
    def test_status_names_the_chip_and_the_scan_finds_the_same_stations(self):
        for chip, driven in DRIVEN.items():
            with self.subTest(chip=chip):
                board = self.board(chip)
                status, out, err = ctl("status", board.port)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(keys(out)["tuner"], driven)
                self.assertTrue(ready(board, chip))
                self.assertEqual(ctl("tune", board.port, "99.8"), (0, "", ""))
                self.assertEqual(keys(ctl("status", board.port)[1]),
                                 {"frequency": "99.80", "ready": "yes", "band-limit": "no", "level": "13",
                                  "stereo": "yes", "if": "55", "tuner": driven})
                status, out, err = ctl("scan", board.port)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines(), STATIONS)
                # Off the 100 kHz grid (ctl tunes the panel's steps only: register lines as a
                # terminal sends them): the TEA5767 tunes it, the RDA5807M the nearest channel.
                line = Line(board.port)
                self.assertEqual(line.ask("DATO1=47\nDATO2=184\n"), "")
                line.close()
                st = keys(ctl("status", board.port)[1])
                if driven == "rda5807m":
                    self.assertEqual((st["frequency"], st["tuner"]), ("99.80", "rda5807m off-grid"))
                else:
                    self.assertEqual((st["frequency"], st["tuner"]), ("99.85", "tea5767"))


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class FindingTheChip(ChipTest):
    def line(self, board):
        line = Line(board.port)
        self.addCleanup(line.close)
        return line

    def test_a_bus_with_no_tuner_or_a_chip_that_is_neither_answers_the_error_and_is_never_written(self):
        # The strangers at 0x60: reads failing the chip-id nibble and byte 5, all 0xff (a
        # bus that acknowledges but drives nothing), five equal bytes failing byte 5 only.
        reads_at_0x60 = {
            "other-0x60": "12 34 56 78 9a",
            "other-0x60-ff": "ff ff ff ff ff",
            "other-0x60-equal": "80 80 80 80 80",
        }
        for chip in ("none", "other-0x11", *reads_at_0x60):
            with self.subTest(chip=chip):
                board = self.board(chip)
                line = self.line(board)
                for text in ["DATO4=16\n", "RATO4=\n", "TUNER=\n"]:
                    self.assertEqual(line.ask(text, replies=1), "ERROR tuner\r\n", text)
                self.assertEqual(line.ask("RADIO1=\n", replies=1), "OK\r\n")
                line.close()
                self.assertEqual(ctl("status", board.port)[:2], (3, "tuner error\n"))
                self.assertEqual(data_writes(board), [], "only probes and identifying reads")
                looked = [t for _, t in board.kind("TWI")]
                if chip == "other-0x11":
                    self.assertTrue(any(re.match(r"other@11 read 00=1242", t) for t in looked), looked)
                if chip in reads_at_0x60:
                    want = "other@60 read " + reads_at_0x60[chip]
                    self.assertTrue(any(t.startswith(want) for t in looked), looked)

    def test_a_tea5767_reading_five_zeros_before_its_first_write_is_driven(self):
        # Just powered, in stand-by with its word cleared, a TEA5767 may read all zeros:
        # the firmware's identifying read is that, and the chip is still taken and driven.
        board = self.board("tea5767")
        line = self.line(board)
        self.assertEqual(line.ask("TUNER=\n", replies=1), "TUNER=:tea5767\r\n")
        looked = [t for _, t in board.kind("TWI")]
        first_read = next(i for i, t in enumerate(looked) if t.startswith("read"))
        self.assertTrue(looked[first_read].startswith("read 00 00 00 00 00 "), looked[:4])
        self.assertFalse([t for t in looked[:first_read] if re.match(r"write \S", t)], "nothing written before")
        self.assertEqual(line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
        self.assertTrue(wait_until(lambda: line.ask("RATO4=\n", replies=1) == "RATO4=:240\r\n", 5))

    def test_a_chip_that_appears_later_is_found_on_the_next_command_and_given_the_image(self):
        # The AVR's time keeps to the wall's (at most 1 ms ahead): the lines, sent in one
        # write, reach the firmware well before the chip, which the log's order checks.
        for chip in ("tea5767", "rda5807m"):
            with self.subTest(chip=chip):
                board = Board("--chip", chip, "--chip-after", str(int(5000 * SLOW)))
                self.addCleanup(board.cleanup)
                line = self.line(board)
                early = IMAGE_103_5 + ["RATO4=", "TUNER="]
                self.assertEqual(line.ask("".join(t + "\n" for t in early), replies=len(early)),
                                 "ERROR tuner\r\n" * len(early))
                before = len(board.kind("RX"))
                self.assertTrue(wait_until(lambda: board.kind("CHIP"), 15), board.kind("START"))
                (appeared, text), = board.kind("CHIP")
                self.assertEqual(text, chip + " on the bus")
                self.assertTrue(all(us < appeared for us, _ in board.kind("RX")[:before]), "sent before the chip")
                self.assertEqual(data_writes(board), [], "nothing written before the chip was there")
                # The next command finds it; the image the panel last sent reaches it.
                self.assertEqual(line.ask("TUNER=\n", replies=1), "TUNER=:%s\r\n" % chip)
                self.assertTrue(ready(board, chip))
                if chip == "rda5807m":
                    self.assertTrue(wait_until(lambda: rda_tunes(board) == [165], 5), rda_writes(board))
                else:
                    writes = data_writes(board)
                    self.assertTrue(writes and writes[0].startswith("write 31 75 10 10 00 "), writes)
                self.assertTrue(wait_until(lambda: line.ask("RATO4=\n", replies=1) == "RATO4=:240\r\n", 5))
                self.assertEqual(line.ask("RATO3=\n", replies=1), "RATO3=:183\r\n")

    def test_an_rda5807m_is_driven_natively_wherever_else_it_answers(self):
        for chip, at_0x60 in (("rda5807m", False), ("rda5807m-compat", True)):
            with self.subTest(chip=chip):
                board = self.board(chip)
                line = self.line(board)
                self.assertEqual(line.ask("TUNER=\n", replies=1), "TUNER=:rda5807m\r\n")
                self.assertTrue(ready(board, chip))
                self.assertEqual(line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
                self.assertTrue(wait_until(lambda: line.ask("RATO4=\n", replies=1) == "RATO4=:240\r\n", 5))
                # Found at 0x11 before anything else was looked at; nothing ever went to 0x60.
                looked = [t for _, t in board.kind("TWI")]
                self.assertTrue(looked[0].startswith("rda5807m@11 write"), looked[:3])
                self.assertFalse([t for t in looked if "@60" in t], "nothing at 0x60")
                self.assertTrue(any(t.startswith("rda5807m@11 read 00=5804") for t in looked), looked[:4])

    def test_an_rda5807m_answering_only_at_0x60_is_driven_in_its_tea5767_mode(self):
        board = self.board("rda5807m-compat-only")
        line = self.line(board)
        self.assertEqual(line.ask("TUNER=\n", replies=1), "TUNER=:tea5767\r\n")
        self.assertEqual(line.ask("".join(l + "\n" for l in IMAGE_103_5)), "")
        self.assertTrue(wait_until(lambda: line.ask("RATO4=\n", replies=1) == "RATO4=:240\r\n", 5))
        self.assertEqual(line.ask("RATO3=\n", replies=1), "RATO3=:183\r\n")
        writes = [t for t in data_writes(board)]
        self.assertTrue(writes and all(t.startswith("rda5807m@60 write") for t in writes), writes)


if __name__ == "__main__":
    unittest.main()
