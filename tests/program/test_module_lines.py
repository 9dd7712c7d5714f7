"""The module's line framing on both of its peers, radio-sim and the real firmware in
radio-board: what common serial terminals send for Enter is answered, and a line too
long for the module's buffer is dropped whole."""

import os
import time
import unittest

from harness import Board, Line, Sim, board_built, needs_installed, wait_until

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

COMMANDS = ["RADIO1=", "DATO4=16", "RATO4=", "DATO4=80", "RATO4="]


def keystrokes(end):
    """A terminal that sends each key as it is typed, one write each."""
    return [c for command in COMMANDS for c in command + end]


def lines(end):
    """A program or monitor that sends each whole line in one write."""
    return [command + end for command in COMMANDS]


# What each terminal sends for the commands typed and Enter pressed.
TERMINALS = [
    ("screen (Enter is CR)", keystrokes("\r")),
    ("picocom's defaults (no --omap: Enter is CR)", keystrokes("\r")),
    ("an IDE's serial monitor, Newline", lines("\n")),
    ("an IDE's serial monitor, Carriage return", lines("\r")),
    ("an IDE's serial monitor, Both NL & CR", lines("\r\n")),
    ("pyserial's write of a line ended by LF", lines("\n")),
    ("pyserial's write of a line ended by CR LF", lines("\r\n")),
    ("pyserial's miniterm (its default end, CR LF)", keystrokes("\r\n")),
    ("CR at the end of one write, its LF opening the next",
     [c + "\r" for c in COMMANDS[:1]] + ["\n" + c + "\r" for c in COMMANDS[1:]] + ["\n"]),
    ("every line in one write, mixed ends", ["RADIO1=\rDATO4=16\r\nRATO4=\nDATO4=80\rRATO4=\r\n"]),
]

# The board's firmware keeps 32 bytes of a line, radio-sim 256.
LONG_LINES = [
    # (what, text, what reaches the tuner's byte 1: None for nothing)
    # A byte 1 that keeps the boot word's PLL bits is written at once.
    ("junk ahead of a command takes no room", "\x00" * 249 + "DATO1=41\n", 41),
    ("text past the buffer, a command at its end", "." * 249 + "DATO1=41\n", None),
    ("a command's value past the buffer", "DATO1=1" + " " * 300 + "\r\n", None),
    ("junk, then text past the buffer", "\x80" * 40 + "x" * 300 + "DATO1=49\r", None),
]


class Peer:
    """The cases, mixed into one class per peer."""

    def start(self):
        raise NotImplementedError

    def tuner_writes(self):
        """Every five-byte write the tuner took so far."""
        raise NotImplementedError

    def setUp(self):
        self.start()
        self.line = Line(self.port)
        self.addCleanup(self.line.close)
        wait_until(self.tuner_writes, 10)  # the boot write

    def send_all(self, writes, replies):
        for w in writes:
            self.line.send(w)
            time.sleep(0.002)  # a typist's keys come apart, in writes of their own
        return self.line.take(replies=replies)

    def test_every_common_terminals_enter_is_answered(self):
        want = self.send_all(lines("\n"), replies=3)
        self.assertRegex(want, r"^OK\r\nRATO4=:([1-9]\d*)\r\nRATO4=:0\r\n$", "awake, then in stand-by")
        for name, writes in TERMINALS:
            with self.subTest(terminal=name):
                before = len(self.received())
                self.assertEqual(self.send_all(writes, replies=3), want)
                # One line for each command: a CR LF is one end, never an empty line more.
                self.assertTrue(wait_until(lambda: len(self.received()) >= before + len(COMMANDS), 5))
                self.assertEqual(self.received()[before:], COMMANDS)

    def test_no_line_ending_waits_for_an_end_and_joins_the_next_line(self):
        # An IDE's monitor set to "No line ending": the module waits for the end of the
        # line, and the next line's text is joined to it (the guide says so).
        self.assertEqual(self.send_all(["RATO4="], replies=0), "")
        self.assertEqual(self.send_all(["RATO4=\n"], replies=0), "")
        self.assertEqual(self.send_all(["RATO4=\n"], replies=1), "RATO4=:0\r\n")
        with open(os.path.join(SOURCE, "docs", "firmware.md")) as f:
            guide = f.read()
        self.assertTrue("No line ending" in guide, "the guide explains it")

    def test_a_line_too_long_is_dropped_whole(self):
        for what, text, byte1 in LONG_LINES:
            with self.subTest(what):
                before = len(self.tuner_writes())
                self.assertEqual(self.line.ask(text), "")
                # A request after it is answered: the line after a dropped one is whole.
                self.assertEqual(self.line.ask("RATO1=\n", replies=1)[:7], "RATO1=:")
                writes = self.tuner_writes()[before:]
                self.assertEqual([w[0] for w in writes], [] if byte1 is None else [byte1], writes)


class OnRadioSim(Peer, unittest.TestCase):
    def start(self):
        self.sim = Sim()
        self.addCleanup(self.sim.stop)
        self.port = self.sim.port

    def received(self):
        return self.sim.rx_lines()

    def tuner_writes(self):
        return [[int(b, 16) for b in text.split(" : ")[0].split()]
                for _, kind, text in self.sim.events() if kind == "TUNER"]

    def test_a_line_too_long_is_logged_as_dropped(self):
        self.assertEqual(self.line.ask("." * 249 + "DATO1=41\n"), "")
        self.assertTrue(wait_until(lambda: [t for _, k, t in self.sim.events() if k == "LONG"], 5))
        long = [t for _, k, t in self.sim.events() if k == "LONG"]
        self.assertEqual(long, ["." * 249 + "DATO1=4"], "its first 256 bytes")
        self.assertNotIn("." * 249 + "DATO1=4", self.sim.rx_lines())


@needs_installed(board_built(), "radio-board or the firmware is not built (no simavr or AVR toolchain)")
class OnRadioBoard(Peer, unittest.TestCase):
    def start(self):
        self.board = Board()
        self.addCleanup(self.board.cleanup)
        self.port = self.board.port

    def received(self):
        """The lines that reached the board, framed as the firmware frames them."""
        return [text for _, text in self.board.kind("RX")]

    def tuner_writes(self):
        return [b for kind, b in self.board.twi() if kind == "write"]

    def test_the_firmware_takes_each_lines_end_once(self):
        # TAKEN, where the board's reply latency starts: once for each end, CR LF too.
        before = len(self.board.kind("TAKEN"))
        got = self.send_all(["RATO4=\r\n", "RATO4=\r", "RATO4=\n", "RATO4=\r", "\n"], replies=4)
        self.assertEqual(got, "RATO4=:0\r\n" * 4)
        self.assertTrue(wait_until(lambda: len(self.board.kind("TAKEN")) >= before + 4, 5))
        self.assertEqual(len(self.board.kind("TAKEN")), before + 4)


if __name__ == "__main__":
    unittest.main()
