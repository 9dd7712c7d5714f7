"""MUTE, MEMORY, the presets and EXIT clicked in the real window."""

import unittest

from harness import (BOXES, LIGHT_OFF as OFF, LIT, Session, asset_pixels, box_shows,
                     light_is, retune_lines)

class Buttons(unittest.TestCase):
    def test_mute_twice(self):
        s = Session(self)
        sheet = asset_pixels("modelo1.png")
        mark = s.mark()
        s.click("MUTE")
        self.assertEqual(s.lines(mark, 1), ["DATO1=177"])
        s.settle()
        self.assertTrue(light_is(s.shot(), sheet, "mute", LIT["mute"]))
        # Tuning while muted keeps the mute bit.
        mark = s.mark()
        s.click("<")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.4, muted=True) + ["RATO4="])
        mark = s.mark()
        s.click("MUTE")
        self.assertEqual(s.lines(mark, 1), retune_lines(103.4)[:1])
        s.settle()
        self.assertTrue(light_is(s.shot(), sheet, "mute", OFF))

    def test_memory_then_preset_stores_and_recall_tunes(self):
        s = Session(self)
        sheet = asset_pixels("modelo1.png")
        s.click(">")
        s.settle()
        mark = s.mark()
        s.click("MEMORY")
        self.assertEqual(s.lines(mark, 2), retune_lines(103.6))
        s.settle()
        self.assertTrue(light_is(s.shot(), sheet, "memory", LIT["memory"]))
        # Tuning while armed leaves store mode armed and its light lit.
        mark = s.mark()
        s.click("<")
        s.click(">")
        self.assertEqual(len(s.lines(mark, 6)), 6)
        s.settle()
        self.assertTrue(light_is(s.shot(), sheet, "memory", LIT["memory"]))

        mark = s.mark()
        s.click("M3")
        self.assertEqual(s.lines(mark, 2), retune_lines(103.6))
        s.settle()
        img = s.shot()
        self.assertTrue(box_shows(img, BOXES[3], "103.60"), "box 3 took the frequency")
        self.assertTrue(box_shows(img, BOXES[0], "103.60"), "box 0 unchanged")
        self.assertTrue(light_is(img, sheet, "memory", OFF))

        mark = s.mark()
        s.click("M2")
        self.assertEqual(s.lines(mark, 2), retune_lines(96.2), "recall sends no status request")
        s.click("M3")
        self.assertEqual(s.lines(mark, 4)[2:], retune_lines(103.6))
        s.click("M2")
        s.settle()
        img = s.shot()
        self.assertTrue(box_shows(img, BOXES[0], "96.20"))
        self.assertTrue(box_shows(img, BOXES[3], "103.60"))

    def test_exit_puts_the_tuner_in_stand_by(self):
        s = Session(self)
        mark = s.mark()
        s.click("EXIT")
        self.assertEqual(s.panel.wait_exit(), 0, s.panel.output)
        self.assertEqual(s.lines(mark, 2), ["DATO1=177", "DATO4=80"])
        self.assertTrue(s.panel.output.endswith("END program...Stand-by\n"), s.panel.output)


class Replies(unittest.TestCase):
    def test_level_and_stereo_replies_drive_the_panel(self):
        s = Session(self, "--level-reply", "RATO4=:240\\r\\n", "--stereo-reply", "RATO3=:200\\r\\n")
        sheet = asset_pixels("modelo1.png")
        s.click("<")  # its level request brings a reply within a turn or two
        s.settle(1.0)
        img = s.shot()
        self.assertTrue(box_shows(img, BOXES[11], "99"))
        self.assertTrue(light_is(img, sheet, "stereo", LIT["stereo"]))

    def test_weak_replies(self):
        s = Session(self, "--level-reply", "RATO4=:16\\r\\n", "--stereo-reply", "RATO3=:127\\r\\n")
        sheet = asset_pixels("modelo1.png")
        s.click("<")
        s.settle(1.0)
        img = s.shot()
        self.assertTrue(box_shows(img, BOXES[11], "6"))
        self.assertTrue(light_is(img, sheet, "stereo", OFF))


if __name__ == "__main__":
    unittest.main()
