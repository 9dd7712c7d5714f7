"""A module that never pauses: a text flood or random bytes on the line. The window stays
responsive — a drain reads for a quarter of a second at most, so a click is acted on at the
next turn and its lines reach the wire — and Escape still puts the tuner in stand-by and
ends the program."""

import time
import unittest

from harness import SLOW, Session, centre, lines_after, now_ms, retune_lines, wait_until, xdotool

SCENARIOS = [
    ("flood", ["--flood"]),
    ("garbage", ["--garbage", "--seed", "7"]),
]


class Flood(unittest.TestCase):
    def test_click_and_escape_while_the_line_never_pauses(self):
        for name, options in SCENARIOS:
            with self.subTest(name):
                self.run_scenario(options)

    def run_scenario(self, options):
        s = Session(self, *options, raw=True)
        self.assertTrue(wait_until(lambda: len(s.sim.kinds("TX")) > 50, 30), "no flood on the line")

        x, y = centre(">")
        xdotool(s.x.display, "mousemove", "--window", s.wid, str(x), str(y))
        latencies = []
        for f in (103.6, 103.7, 103.8):
            time.sleep(0.05)
            mark = s.mark()
            clicked = now_ms()
            xdotool(s.x.display, "click", "1")
            want = retune_lines(f) + ["RATO4="]
            lines = s.lines(mark, 3, timeout=30)
            self.assertEqual(lines[:3], want, "the click's lines, in order")
            latencies.append(round(next(t for t, text in s.sim.rx()[mark:] if text == want[0]) - clicked))
        print("%s: click to first register line %s ms" % (options[0], latencies))
        # A drain that went on while the flood does would never let the click through; one
        # bounded as the program bounds it lets it through within a few turns, also when
        # the machine is busy.
        self.assertLess(max(latencies), 3000 * SLOW)

        mark = s.mark()
        xdotool(s.x.display, "mousemove", "--window", s.wid, "300", "420")
        xdotool(s.x.display, "keydown", "Escape")
        status = s.panel.wait_exit()
        xdotool(s.x.display, "keyup", "Escape")
        self.assertEqual(status, 0, s.panel.output[-500:])
        self.assertTrue(s.panel.output.endswith("Fin programa...Stand-by\n"), s.panel.output[-500:])
        self.assertEqual(lines_after(s.sim.rx_lines(), mark),
                         [retune_lines(103.8, muted=True)[0], "DATO4=80"])


if __name__ == "__main__":
    unittest.main()
