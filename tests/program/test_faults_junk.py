"""Status replies with junk values: the value is read from index 7 whatever stands before
it, reduced to 8 bits, and no digits give 0; lines that are no reply change nothing."""

import re
import time
import unittest

import test_buttons
from harness import BOXES, SLOW, Session, asset_pixels, box_shows, now_ms, wait_until

# radio-sim --junk answers the status requests with these in turn (each ends in \r\n):
# what each is, and the level box 11 shows or the stereo light's state.
JUNK = {
    "RATO4": ("level", 0),                        # ends before index 7
    "RATO4=": ("level", 0),                       # nothing at index 7
    "RATO3=-1": ("stereo", False),                # the sign is at index 6: value 1
    "RATO4=99999999999999999999": ("level", 99),  # 19 nines from index 7: low 8 bits 255
    "RATO4=:300": ("level", 13),                  # 300 -> 44
    "RATO3=:abc": ("stereo", False),              # no digits: 0
    "RATO4xx240": ("level", 99),                  # indexes 5 and 6 are not examined
    "rato3=:255": None,                           # not a reply
    "RATO3=:-128": ("stereo", True),              # -128 -> 128, bit 7
    "RATO4=: +16 dB": ("level", 6),
}
LEVELS = [str(n) for n in range(100)]


def unescape(text):
    text = re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace("\\r", "\r").replace("\\\\", "\\")


def last_poll(s):
    """When the main loop's last status poll pair reached the wire."""
    rx = s.sim.rx()
    starts = [rx[i][0] for i in range(len(rx) - 1)
              if rx[i][1] == "RATO4=" and rx[i + 1][1] == "RATO3="]
    return starts[-1] if starts else 0


class Junk(unittest.TestCase):
    def test_junk_values_on_the_panel(self):
        s = Session(self, "--junk")
        sheet = asset_pixels("modelo1.png")
        shown = set()  # junk lines whose effect (or lack of one) a screenshot has checked
        for _ in range(30):
            if shown == set(JUNK):
                break
            before = len(s.sim.kinds("TX"))
            if now_ms() - last_poll(s) > (4000 - 1500) * SLOW:
                # A poll pair is due: let its two replies come first, so the click's reply
                # that follows is the last line when the screenshot is taken.
                polls = last_poll(s)
                self.assertTrue(wait_until(lambda: last_poll(s) > polls, 3))
            else:
                s.click(">")  # its level request draws the next junk line
            self.assertTrue(wait_until(lambda: len(s.sim.kinds("TX")) > before, 3))
            img, sent = self.quiet_shot(s)
            level, stereo = None, False
            last_level = last_stereo = None
            for text in sent:
                self.assertTrue(text.endswith("\r\n"), repr(text))
                text = text[:-2]
                if text == "OK":
                    continue
                self.assertIn(text, JUNK)
                if JUNK[text]:
                    kind, value = JUNK[text]
                    if kind == "level":
                        level, last_level = value, text
                    else:
                        stereo, last_stereo = value, text
            last = sent[-1][:-2]
            shown |= {last, last_level, last_stereo} - {None, "OK"}
            self.assertEqual(test_buttons.light_is(img, sheet, "stereo", test_buttons.LIT["stereo"]),
                             stereo, "stereo light after %r" % last)
            self.assertTrue(box_shows(img, BOXES[11], str(level)),
                            "box 11 after %r shows %r, not %r"
                            % (last, next((t for t in LEVELS if box_shows(img, BOXES[11], t)), None), level))
        self.assertEqual(shown, set(JUNK))

    def quiet_shot(self, s):
        """A screenshot taken once every reply sent has had a turn to be drawn."""
        for _ in range(10):
            time.sleep(0.6 * SLOW)
            tx = [(t, unescape(text)) for t, kind, text in s.sim.events() if kind == "TX"]
            if now_ms() - tx[-1][0] < 600 * SLOW:
                continue
            img = s.shot()
            if len(s.sim.kinds("TX")) == len(tx):
                return img, [text for _, text in tx]
        self.fail("the replies never paused")


if __name__ == "__main__":
    unittest.main()
