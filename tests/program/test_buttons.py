"""MUTE, MEMORY, the presets and EXIT clicked in the real window."""

import unittest

from harness import (BOXES, BUTTON_UP, LIGHT_OFF as OFF, LIT, Session, asset_pixels,
                     box_shows, button_is, light_is, retune_lines)

class Buttons(unittest.TestCase):
    def test_mute_twice(self):
        s = Session(self)
        sheet = asset_pixels("modelo1.png")
        mark = s.mark()
        s.click("MUTE")
        self.assertEqual(s.lines(mark, 1), ["DATO1=177"])
        lit = lambda img: light_is(img, sheet, "mute", LIT["mute"])
        self.assertTrue(lit(s.settle(lit)))
        # Tuning while muted keeps the mute bit.
        mark = s.mark()
        s.click("<")
        self.assertEqual(s.lines(mark, 3), retune_lines(103.4, muted=True) + ["RATO4="])
        mark = s.mark()
        s.click("MUTE")
        self.assertEqual(s.lines(mark, 1), retune_lines(103.4)[:1])
        off = lambda img: light_is(img, sheet, "mute", OFF["mute"])
        self.assertTrue(off(s.settle(off)))

    def test_memory_then_preset_stores_and_recall_tunes(self):
        s = Session(self)
        sheet = asset_pixels("modelo1.png")
        mark = s.mark()
        s.click(">")
        s.lines(mark, 3)
        mark = s.mark()
        s.click("MEMORY")
        self.assertEqual(s.lines(mark, 2), retune_lines(103.6))
        armed = lambda img: light_is(img, sheet, "memory", LIT["memory"])
        self.assertTrue(armed(s.settle(armed)))
        # Tuning while armed leaves store mode armed and its light lit; the last press is
        # over once ">" is drawn up again after the release.
        mark = s.mark()
        s.click("<")
        s.click(">")
        self.assertEqual(len(s.lines(mark, 6)), 6)
        img = s.settle(lambda img: button_is(img, sheet, ">", BUTTON_UP) and armed(img))
        self.assertTrue(button_is(img, sheet, ">", BUTTON_UP), "the release was drawn")
        self.assertTrue(armed(img))

        mark = s.mark()
        s.click("M3")
        self.assertEqual(s.lines(mark, 2), retune_lines(103.6))
        img = s.settle(lambda img: box_shows(img, BOXES[3], "103.60")
                       and light_is(img, sheet, "memory", OFF["memory"]))
        self.assertTrue(box_shows(img, BOXES[3], "103.60"), "box 3 took the frequency")
        self.assertTrue(box_shows(img, BOXES[0], "103.60"), "box 0 unchanged")
        self.assertTrue(light_is(img, sheet, "memory", OFF["memory"]))

        mark = s.mark()
        s.click("M2")
        self.assertEqual(s.lines(mark, 2), retune_lines(96.2), "recall sends no status request")
        s.click("M3")
        self.assertEqual(s.lines(mark, 4)[2:], retune_lines(103.6))
        s.click("M2")
        self.assertEqual(s.lines(mark, 6)[4:], retune_lines(96.2))
        img = s.settle(lambda img: box_shows(img, BOXES[0], "96.20"))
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
        img = s.settle(lambda img: box_shows(img, BOXES[11], "99")
                       and light_is(img, sheet, "stereo", LIT["stereo"]))
        self.assertTrue(box_shows(img, BOXES[11], "99"))
        self.assertTrue(light_is(img, sheet, "stereo", LIT["stereo"]))

    def test_weak_replies(self):
        s = Session(self, "--level-reply", "RATO4=:16\\r\\n", "--stereo-reply", "RATO3=:127\\r\\n")
        sheet = asset_pixels("modelo1.png")
        s.click("<")
        img = s.settle(lambda img: box_shows(img, BOXES[11], "6"))
        self.assertTrue(box_shows(img, BOXES[11], "6"))
        self.assertTrue(light_is(img, sheet, "stereo", OFF["stereo"]))


if __name__ == "__main__":
    unittest.main()
