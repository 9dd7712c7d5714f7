"""radio-sim and the firmware on radio-board hold a retune the same way: the same timed
lines to each, the same answers. A retune's line 1 that moves the PLL's high bits waits
for its line 2 (the status meanwhile is the old station's), or for the 250 ms bound."""

import time
import unittest

from harness import SLOW, Board, Line, Sim, board_built, needs_installed

START = "RADIO1=\nDATO1=49\nDATO2=117\nDATO3=16\nDATO4=16\nDATO5=0\n"
# (lines sent, pause after them in s, the answers)
STEPS = [
    (START, 0.3, "OK\r\n"),
    ("RATO4=\nRATO3=\n", 0, "RATO4=:240\r\nRATO3=:183\r\n"),                # 103.5 MHz
    ("DATO1=45\nRATO4=\n", 0, "RATO4=:240\r\n"),                             # held: still 103.5
    ("DATO2=250\nRATO4=\nRATO3=\n", 0, "RATO4=:128\r\nRATO3=:55\r\n"),       # 96.2, whole
    ("DATO1=49\n", 0.6, ""),                                                 # alone: the bound
    ("RATO4=\n", 0, "RATO4=:16\r\n"),                                        # 49/250: no station
    ("DATO1=177\nRATO4=\n", 0, "RATO4=:16\r\n"),                             # mute: same word
]


def answers(port):
    line = Line(port)
    try:
        got = []
        for text, pause, _ in STEPS:
            got.append(line.ask(text, quiet=0.3))
            time.sleep(pause * SLOW)
        return got
    finally:
        line.close()


class RetuneAlike(unittest.TestCase):
    def test_radio_sim(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        self.assertEqual(answers(sim.port), [a for _, _, a in STEPS])

    @needs_installed(board_built(), "radio-board or the firmware is not built")
    def test_radio_board(self):
        board = Board()
        self.addCleanup(board.cleanup)
        self.assertEqual(answers(board.port), [a for _, _, a in STEPS])


if __name__ == "__main__":
    unittest.main()
