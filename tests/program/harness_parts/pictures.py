"""Screenshots read back as pixels, and the checks on them: which text a white box shows,
whether a rectangle shows a region of the sprite sheet. A check's result is true or false
and, printed, says what it saw (the region, the text read, the share of matching pixels),
so a failed assertTrue(box_shows(...)) tells more than "False is not true"."""

import os
import subprocess

from harness_parts.settings import BUILD_DIR, FONT, TEXT_REF


def parse_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


class Image:
    def __init__(self, shot, origin=(0, 0)):
        self.w, self.h, self.rgb = shot
        self.ox, self.oy = origin

    def pixel(self, x, y):
        """The colour at window pixel (x, y)."""
        i = ((self.oy + y) * self.w + (self.ox + x)) * 3
        return tuple(self.rgb[i:i + 3])

    def region(self, x, y, w, h):
        return [[self.pixel(x + i, y + j) for i in range(w)] for j in range(h)]


class Seen:
    """A check's verdict: true or false as the check went, equal to that bool, and printed as
    what was seen (worked out only when printed, as a failed assertion does)."""

    def __init__(self, ok, describe):
        self.ok = bool(ok)
        self._describe = describe

    def __bool__(self):
        return self.ok

    def __eq__(self, other):
        if isinstance(other, (bool, Seen)):
            return self.ok == bool(other)
        return NotImplemented

    def __hash__(self):
        return hash(self.ok)

    def __repr__(self):
        return "%s (%s)" % (self.ok, self._describe())

    __str__ = __repr__


def dark_pixels(img, x, y, w, h, limit=80):
    """Window pixels in the rectangle darker than limit in every channel (the text)."""
    return [(i, j) for j in range(y, y + h) for i in range(x, x + w)
            if max(img.pixel(i, j)) < limit]


TEXT_COLOR = (25, 25, 25)
_masks = {}


def text_mask(text):
    """The set of pixels (x, y) the panel's font sets for text, from its top-left corner."""
    if text not in _masks:
        out = subprocess.run([TEXT_REF, FONT, text], capture_output=True, text=True, check=True).stdout
        rows = out.split("\n")[1:]
        _masks[text] = {(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == "#"}
    return _masks[text]


def box_text_pixels(img, x, y, w, h):
    """Pixels of the text colour inside a box, relative to where its text is drawn (x+2, y+2)."""
    return {(i - x - 2, j - y - 2) for j in range(y, y + h) for i in range(x, x + w)
            if img.pixel(i, j) == TEXT_COLOR}


def _box_mask(box, text):
    _, _, w, h = box
    return {(i, j) for i, j in text_mask(text) if 2 + i < w and 2 + j < h}


# Every text a box of the panel can show: the frequencies of the band, the levels, the
# table's own labels.
PANEL_TEXTS = (["%.2f" % (87.5 + k / 10) for k in range(206)] + [str(n) for n in range(100)]
               + ["00"])


def _read_text(pixels, box):
    """The panel text whose pixels are exactly these, or None."""
    for text in PANEL_TEXTS:
        if _box_mask(box, text) == pixels:
            return text
    return None


def box_shows(img, box, text):
    """Whether the white box (x, y, w, h) holds exactly the given text and nothing else."""
    x, y, w, h = box
    want = _box_mask(box, text)
    seen = box_text_pixels(img, x, y, w, h)

    def describe():
        read = _read_text(seen, box)
        said = "reads %r" % read if read is not None else "reads none of the panel's texts"
        return "box %s %s, wanted %r: %d text-colour pixels, %d of the %d wanted" % (
            box, said, text, len(seen), len(seen & want), len(want))
    return Seen(seen == want, describe)


def read_box(img, box, candidates):
    """Which of the candidate texts the box shows, or None."""
    for text in candidates:
        if box_shows(img, box, text):
            return text
    return None


def asset_pixels(name):
    """An asset picture as an Image, for comparing sprite regions with the screen."""
    path = os.path.join(BUILD_DIR, name)
    ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return Image(parse_ppm(ppm))


def shows_sprite(img, sheet, x, y, region, share=0.95):
    """Whether the image at window pixel (x, y) is the sprite sheet's region (left, top,
    w, h): the sheet's see-through pixels and the label's text pixels left out."""
    left, top, w, h = region
    pixels = [(i, j) for j in range(h) for i in range(w)
              if sheet.pixel(left + i, top + j) != (0, 255, 255)
              and img.pixel(x + i, y + j) != TEXT_COLOR]
    same = sum(1 for i, j in pixels if img.pixel(x + i, y + j) == sheet.pixel(left + i, top + j))
    describe = lambda: "window (%d, %d) against sprite region %s: %d of %d pixels match (%.1f%%, %d%% needed)" % (
        x, y, region, same, len(pixels), 100.0 * same / max(len(pixels), 1), round(share * 100))
    return Seen(same >= share * len(pixels), describe)
