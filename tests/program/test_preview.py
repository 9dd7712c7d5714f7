"""The artwork preview (panel-preview, behind scripts/preview-assets.sh) shows what the
running panel shows, pixel for pixel, at rest and with a button held."""

import os
import subprocess
import tempfile
import unittest

from harness import (BOXES, BUILD_DIR, BUTTON_PRESSED, Image, Session, asset_pixels, button_is,
                     parse_ppm)

SOURCE_DIR = os.environ.get("TOLVENAR_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PREVIEW = os.environ.get("PANEL_PREVIEW_BIN", os.path.join(BUILD_DIR, "panel", "panel-preview"))
M1_ROW = 6


def preview(path, pressed):
    # The same copies of the pictures and font the panel loads, in the build folder.
    subprocess.run([PREVIEW, path, "0", str(pressed)], cwd=BUILD_DIR, check=True, timeout=30,
                   env={**os.environ, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return Image(parse_ppm(ppm))


def differing(shown, drawn):
    """Pixels of the panel that differ, the signal box left out: with no reply the panel
    keeps its label there, the preview shows a sample level."""
    sx, sy, sw, sh = BOXES[11]
    return [(x, y) for y in range(drawn.h) for x in range(drawn.w)
            if not (sx <= x < sx + sw and sy <= y < sy + sh)
            and shown.pixel(x, y) != drawn.pixel(x, y)]


class Preview(unittest.TestCase):
    def test_preview_draws_what_the_panel_shows(self):
        s = Session(self, "--silent")
        # The start-up lines are out, so the panel has drawn what it shows at rest.
        at_rest = s.shot()
        # A preset recall retunes to the same frequency and holds M1 down, lights unchanged.
        mark = s.mark()
        sheet = asset_pixels("modelo1.png")
        s.press("M1")
        s.lines(mark, 2)
        held = s.settle(lambda img: button_is(img, sheet, "M1", BUTTON_PRESSED))
        s.release()
        for name, shown, pressed in (("at rest", at_rest, -1), ("M1 held", held, M1_ROW)):
            with self.subTest(name):
                drawn = preview(os.path.join(s.dir, "preview%d.bmp" % pressed), pressed)
                self.assertEqual((drawn.w, drawn.h), (450, 480))
                diff = differing(shown, drawn)
                self.assertEqual(diff[:10], [], "%d pixels differ" % len(diff))

    def test_script_writes_into_the_build_folder_and_leaves_no_scratch(self):
        # A name of its own in a shared /tmp could be a link planted by another user.
        out = os.path.join(BUILD_DIR, "preview.png")
        if os.path.exists(out):
            os.remove(out)
        with tempfile.TemporaryDirectory() as scratch:
            run = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "preview-assets.sh")],
                                 env={**os.environ, "BUILD_DIR": BUILD_DIR, "TMPDIR": scratch},
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "wrote %s\n" % out)
            self.assertEqual(os.listdir(scratch), [])
        ppm = subprocess.run(["/usr/bin/convert", out, "-depth", "8", "ppm:-"], capture_output=True,
                             check=True, timeout=30).stdout
        image = Image(parse_ppm(ppm))
        self.assertEqual((image.w, image.h), (450, 480))


if __name__ == "__main__":
    unittest.main()
