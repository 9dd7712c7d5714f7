"""The started panel as a user sees it, and what happens when its files are missing."""

import os
import shutil
import tempfile
import unittest

from harness import BOXES, BUILD_DIR, Panel, Session, Sim, box_shows

DEFAULTS = ["103.50", "96.20", "88.00", "94.70", "101.90", "99.80", "89.60", "95.00",
            "96.00", "97.00"]
ASSETS = ["modelo2.png", "modelo1.png", "seta.ttf"]


class Shown(unittest.TestCase):
    def test_started_panel_shows_the_default_readouts(self):
        s = Session(self, "--silent")
        # The start-up lines are out, so the panel has drawn what it shows at rest.
        img = s.shot()
        self.assertTrue(box_shows(img, BOXES[0], "103.50"), "box 0")
        for k, text in enumerate(DEFAULTS, start=1):
            self.assertTrue(box_shows(img, BOXES[k], text), "box %d should read %s" % (k, text))
        # No reply yet: the signal box keeps its table label.
        self.assertTrue(box_shows(img, BOXES[11], "00"))


class MissingFiles(unittest.TestCase):
    def run_without(self, *missing):
        work = tempfile.mkdtemp(prefix="tolvenar-assets-")
        self.addCleanup(shutil.rmtree, work, True)
        for name in ASSETS:
            if name not in missing:
                shutil.copy(os.path.join(BUILD_DIR, name), work)
        sim = Sim("--silent")
        self.addCleanup(sim.stop)
        panel = Panel(sim.port, cwd=work)
        self.addCleanup(panel.kill)
        status = panel.wait_exit()
        return status, panel.output, sim

    def test_missing_pictures_and_font(self):
        cases = [
            # Without the background nothing else is tried: the sprite sheet is missing too.
            (("modelo2.png", "modelo1.png"), 1, "Error al cargar modelo2.png\n"),
            (("modelo1.png",), 1, "Error al cargar modelo1.png\n"),
            (("seta.ttf",), 2, "Error cargando Font\n"),
        ]
        for missing, status, message in cases:
            with self.subTest(missing=missing):
                got, out, sim = self.run_without(*missing)
                self.assertEqual(got, status, out)
                self.assertTrue(out.endswith(message), out)
                self.assertNotIn("MODO WINDOWS", out)
                self.assertNotIn("RADIO1=", sim.rx_lines(), "the module is never woken")


if __name__ == "__main__":
    unittest.main()
