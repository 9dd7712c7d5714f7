"""Status replies with junk values: the value is read from index 7 whatever stands before
it (a NUL too: the received length counts, not the terminator), reduced to 8 bits, and
no digits give 0; lines that are no reply change nothing. Each case answers every
request with the same reply, so the panel settles on what it shows."""

import unittest

from harness import BOXES, LIT, asset_pixels, box_shows, light_is, panels_side_by_side

# level reply, stereo reply, what box 11 shows, whether the stereo light is lit
CASES = [
    ("RATO4", "RATO3=-1", "0", False),                   # ends before index 7; the sign is at 6
    ("RATO4=", "RATO3=:abc", "0", False),                # nothing at index 7; no digits
    ("RATO4=99999999999999999999", "RATO3=:-128", "99", True),  # 19 nines: 255; -128: 128
    ("RATO4=:300", "rato3=:255", "13", False),           # 300 -> 44; lower case is no reply
    ("RATO4xx240", "RATO3xx128", "99", True),            # indexes 5 and 6 are not examined
    ("RATO4\\0\\0240", "RATO3\\0\\0128", "99", True),    # ... a NUL there included
    ("RATO4\\xff\\xff240", "RATO3\\xff\\xff128", "99", True),  # 0xFF
    ("RATO4  240", "RATO3  128", "99", True),            # spaces
    ("RATO4=: +16 dB", "RATO3=: -1", "6", True),         # blanks and a sign; -1 -> 255
]
LEVELS = [str(n) for n in range(100)]


class Junk(unittest.TestCase):
    def test_junk_values_on_the_panel(self):
        sheet = asset_pixels("modelo1.png")

        def shows(i, img):
            _, _, box, lit = CASES[i]
            return box_shows(img, BOXES[11], box) and light_is(img, sheet, "stereo", LIT["stereo"]) == lit

        # The panels run side by side: each is looked at until it shows what its replies
        # make it show (box 11 starts with "00", which no case shows), all within one wait.
        options = [("--level-reply", level + "\\r\\n", "--stereo-reply", stereo + "\\r\\n")
                   for level, stereo, _, _ in CASES]
        runs, shots = panels_side_by_side(self, options, shows, 15)

        for i, ((level, stereo, box, lit), (x, sim, panel)) in enumerate(zip(CASES, runs)):
            with self.subTest(level=level, stereo=stereo):
                self.assertIn(i, shots, "no window: " + panel.output)
                img = shots[i]
                self.assertTrue(box_shows(img, BOXES[11], box),
                                "box 11 shows %r" % next((t for t in LEVELS if box_shows(img, BOXES[11], t)), None))
                self.assertEqual(light_is(img, sheet, "stereo", LIT["stereo"]), lit)

if __name__ == "__main__":
    unittest.main()
