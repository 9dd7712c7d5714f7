"""Runs the real binaries for the program tests: radio-sim on a pseudo-terminal, the
panel under the dummy video driver or in a real window under Xvfb, xdotool for the
mouse and keys, and screenshots read back as pixels.

Every name the tests use comes from here; each job lives in a module of harness_parts/:
settings (where the programs are, how slow the run is), waits (waiting on the programs,
reading their logs), needs (what a test needs from the machine), kept (each test's own
folder, kept when it fails), programs (radio-sim, radio-board, the line, the panel),
x11 (Xvfb, xdotool, the window, screenshots), pictures (pixels, and the checks on boxes
and sprites), layout (where things are on the panel), wire (the lines the tests expect),
session (a whole run to click on)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_parts.settings import (BUILD_DIR, CI, FONT, PANEL_PREVIEW, RADIO_BOARD,  # noqa: E402,F401
                                    RADIO_SIM, SDL_LIBRARY, SLOW, SOURCE_DIR, TEXT_REF, TOLVENAR,
                                    WRAPPER)
from harness_parts.waits import now_ms, wait_until  # noqa: E402,F401
from harness_parts.needs import (board_built, can_unshare, needs_installed, require,  # noqa: E402,F401
                                 skip_unless_installed)
from harness_parts.kept import KEPT_DIR, test_folder  # noqa: E402,F401
from harness_parts.programs import NS_SCRIPT, Board, Line, Panel, Picocom, Sim, children, search_panel  # noqa: E402,F401
from harness_parts.x11 import (Xvfb, click, close_window, find_window, screenshot,  # noqa: E402,F401
                               window_manager, window_origin, xdotool)
from harness_parts.pictures import (TEXT_COLOR, Image, Seen, asset_pixels, box_shows,  # noqa: E402,F401
                                    box_text_pixels, dark_pixels, parse_ppm, read_box, shows_sprite,
                                    text_mask)
from harness_parts.layout import button_is, centre, layout, light_is  # noqa: E402,F401
from harness_parts import layout as _layout  # noqa: E402
from harness_parts.wire import STARTUP, STARTUP_LINES, lines_after, retune_lines, single, strip_polls  # noqa: E402,F401
from harness_parts.session import Session, panels_side_by_side  # noqa: E402,F401


def __getattr__(name):
    # The layout's names are read from the program the first time a test asks for one.
    if name in _layout.NAMES:
        return _layout.layout()[name]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
