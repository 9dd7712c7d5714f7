"""Where things are on the panel and which sprite regions they are painted from, as the
program's own tables say (panel-preview --layout), and the checks by name that use it."""

import functools
import json
import subprocess

from harness_parts.pictures import shows_sprite
from harness_parts.settings import PANEL_PREVIEW

NAMES = ("BUTTONS", "BOXES", "LIGHTS", "LIT", "LIGHT_OFF", "BUTTON_UP", "BUTTON_PRESSED")


@functools.lru_cache(maxsize=None)
def layout():
    """Where things are on the panel (window pixels) and the sprite-sheet regions
    (x, y, w, h) they are painted from, as the program's own tables give them:
    BUTTONS by label, BOXES by index, LIGHTS, LIT and LIGHT_OFF by light, BUTTON_UP and
    BUTTON_PRESSED."""
    out = subprocess.run([PANEL_PREVIEW, "--layout"], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    dump = json.loads(out)
    rect = lambda r: (r["x"], r["y"], r["w"], r["h"])
    lights = dump["lights"]
    return {"BUTTONS": {b["label"]: rect(b) for b in dump["buttons"]},
            "BOXES": {i: rect(b) for i, b in enumerate(dump["boxes"])},
            "LIGHTS": {name: (light["x"], light["y"]) for name, light in lights.items()},
            "LIT": {name: tuple(light["lit"]) for name, light in lights.items()},
            "LIGHT_OFF": {name: tuple(light["off"]) for name, light in lights.items()},
            "BUTTON_UP": tuple(dump["button_up"]),
            "BUTTON_PRESSED": tuple(dump["button_pressed"])}


def centre(name):
    x, y, w, h = layout()["BUTTONS"][name]
    return x + w // 2, y + min(h, 25) // 2


def light_is(img, sheet, name, region):
    x, y = layout()["LIGHTS"][name]
    return shows_sprite(img, sheet, x, y, region)


def button_is(img, sheet, name, region):
    x, y, _, _ = layout()["BUTTONS"][name]
    return shows_sprite(img, sheet, x, y, region)
