"""Tuning buttons clicked in the real window: what goes on the wire and what box 0 shows."""

import unittest

from harness import (BOXES, BUTTON_PRESSED, BUTTON_UP, Session, asset_pixels, box_shows,
                     button_is, read_box, retune_lines)


class Tuning(unittest.TestCase):
    def test_up_press_sends_retune_and_request_and_shows_pressed_look(self):
        s = Session(self)
        sheet = asset_pixels("modelo1.png")
        mark = s.mark()
        s.press(">")
        lines = s.lines(mark, 3)
        self.assertEqual(lines, retune_lines(103.6) + ["RATO4="])
        held = s.settle(lambda img: box_shows(img, BOXES[0], "103.60")
                        and button_is(img, sheet, ">", BUTTON_PRESSED))
        self.assertTrue(box_shows(held, BOXES[0], "103.60"), "box 0 after >")
        self.assertTrue(button_is(held, sheet, ">", BUTTON_PRESSED), "pressed look")
        s.release()
        up = s.settle(lambda img: button_is(img, sheet, ">", BUTTON_UP))
        self.assertTrue(button_is(up, sheet, ">", BUTTON_UP), "up look after release")

    def test_one_megahertz_steps_clamp_at_the_band_edges(self):
        s = Session(self)
        # 103.5 + 5 x 1 MHz reaches 108.0 exactly once clamped; the presses after it stay there.
        mark = s.mark()
        for _ in range(6):
            s.click(">|")
        lines = s.lines(mark, 18, timeout=20)
        want = []
        for f in (104.5, 105.5, 106.5, 107.5, 108.0, 108.0):
            want += retune_lines(f) + ["RATO4="]
        self.assertEqual(lines, want)
        shows = lambda img: box_shows(img, BOXES[0], "108.00")
        self.assertTrue(shows(s.settle(shows)))

        mark = s.mark()
        for _ in range(21):
            s.click("|<")
        lines = s.lines(mark, 63, timeout=40)
        self.assertEqual(lines[-3:], retune_lines(87.5) + ["RATO4="])
        img = s.settle(lambda img: box_shows(img, BOXES[0], "87.50"))
        self.assertEqual(read_box(img, BOXES[0], ["87.50", "88.00", "108.00"]), "87.50")

    def test_a_press_on_no_button_sends_nothing(self):
        s = Session(self)
        mark = s.mark()
        from harness import click
        for x, y in [(322, 100), (150, 310), (24, 346), (60, 30)]:
            click(s.x.display, s.wid, x, y)
        # Events are taken in order: once the press on ">" has sent its lines, the
        # presses before it have been handled.
        s.click(">")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.6) + ["RATO4="])


if __name__ == "__main__":
    unittest.main()
