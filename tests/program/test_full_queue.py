"""The two ways out with SDL's 128-event queue full: a quick mouse-wheel spin over ">"
queues far more presses than the panel can handle while they come, then the window is
closed (as a window manager asks) or EXIT is clicked. Neither may be lost, and the
presses that were handled stayed in order, none doubled."""

import time
import unittest

from harness import SLOW, Session, centre, close_window, lines_after, xdotool

NOTCHES = 150


def pll_words(lines):
    """The PLL word of every retune (a DATO1 line and the DATO2 line after it)."""
    words = []
    for i in range(len(lines) - 1):
        if lines[i].startswith("DATO1=") and lines[i + 1].startswith("DATO2="):
            high = int(lines[i][6:]) & 0x3F
            words.append(high << 8 | int(lines[i + 1][6:]))
    return words


class FullQueue(unittest.TestCase):
    def spin(self, s):
        # From preset 3 (88.0 MHz) the handled notches stay clear of the band's top edge.
        mark = s.mark()
        s.click("M3")
        s.lines(mark, 2)
        x, y = centre(">")
        xdotool(s.x.display, "mousemove", "--window", s.wid, str(x), str(y))
        time.sleep(0.1)
        mark = s.mark()
        # Wheel up, each notch a press and a release of button 4.
        xdotool(s.x.display, "click", "--repeat", str(NOTCHES), "--delay", "1", "4")
        return mark

    def check_presses(self, lines):
        words = pll_words(lines)
        self.assertGreater(len(words), 10, "the spin was not handled at all")
        self.assertLess(len(words), NOTCHES, "the queue did not fill: the test proves nothing")
        # 0.1 MHz is 12.2 steps of the PLL word: nothing doubled (0), nothing dropped in between.
        steps = [b - a for a, b in zip(words, words[1:])]
        self.assertTrue(all(12 <= d <= 13 for d in steps), steps)

    def test_close_request_after_a_wheel_spin(self):
        s = Session(self)
        mark = self.spin(s)
        close_window(s.x.display, s.wid)
        self.assertEqual(s.panel.wait_exit(timeout=120), 0, s.panel.output[-300:])
        lines = lines_after(s.sim.rx_lines(), mark)
        self.assertNotIn("DATO4=80", lines, "a close request must not put the tuner in stand-by")
        self.assertNotIn("Stand-by", s.panel.output)
        self.check_presses(lines)

    def test_exit_click_after_a_wheel_spin(self):
        s = Session(self)
        mark = self.spin(s)
        x, y = centre("EXIT")
        xdotool(s.x.display, "mousemove", "--window", s.wid, str(x), str(y))
        time.sleep(0.05 * SLOW)
        xdotool(s.x.display, "click", "1")
        self.assertEqual(s.panel.wait_exit(timeout=120), 0, s.panel.output[-300:])
        self.assertTrue(s.panel.output.endswith("END program...Stand-by\n"), s.panel.output[-300:])
        lines = lines_after(s.sim.rx_lines(), mark)
        self.assertEqual(lines[-1], "DATO4=80", lines[-6:])
        self.assertTrue(lines[-2].startswith("DATO1=") and int(lines[-2][6:]) & 0x80, lines[-6:])
        self.check_presses(lines[:-2])


if __name__ == "__main__":
    unittest.main()
