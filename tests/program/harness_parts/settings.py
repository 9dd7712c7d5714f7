"""Where the programs under test are and how slow this run is. Every default is a path
from this file (tests/program/../../build), so a test runs from any folder; ctest sets
each one in the environment."""

import os
import re
import subprocess

PROGRAM_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIR = os.path.dirname(os.path.dirname(PROGRAM_TESTS))
_DEFAULT_BUILD = os.path.join(SOURCE_DIR, "build")

TOLVENAR = os.path.abspath(os.environ.get("TOLVENAR_BIN", os.path.join(_DEFAULT_BUILD, "tolvenar")))
RADIO_SIM = os.path.abspath(os.environ.get("RADIO_SIM_BIN", os.path.join(_DEFAULT_BUILD, "radio-sim")))
RADIO_BOARD = os.path.abspath(os.environ.get("RADIO_BOARD_BIN", os.path.join(_DEFAULT_BUILD, "radio-board")))
BUILD_DIR = os.path.abspath(os.environ.get("TOLVENAR_BUILD_DIR", os.path.dirname(TOLVENAR)))
# A sanitized or valgrind run may wrap the panel: e.g. "valgrind --error-exitcode=99".
WRAPPER = os.environ.get("TOLVENAR_WRAPPER", "").split()
# Sanitizers and valgrind slow everything down; waits scale with this.
SLOW = float(os.environ.get("TOLVENAR_SLOW", "1"))
# CI (CI=true) runs on a machine scripts/setup.sh has equipped.
CI = os.environ.get("CI") == "true"

TEXT_REF = os.environ.get("TEXT_REF_BIN", os.path.join(BUILD_DIR, "tests/program/text-ref"))
FONT = os.path.join(BUILD_DIR, "seta.ttf")
PANEL_PREVIEW = os.environ.get("PANEL_PREVIEW_BIN", os.path.join(BUILD_DIR, "panel", "panel-preview"))


def _sdl_library():
    """Which SDL 1.2 the panel loads here: "sdl12-compat" (SDL 1.2's interface on SDL 2,
    what newer distributions ship) or "classic" (SDL 1.2 itself)."""
    if not os.path.exists(TOLVENAR):
        return "classic"  # the tests that need the panel say it is missing
    out = subprocess.run(["ldd", TOLVENAR], capture_output=True, text=True, timeout=60).stdout
    found = re.search(r"libSDL-1\.2\.so\.0 => (\S+)", out)
    if not found:
        return "classic"
    with open(os.path.realpath(found.group(1)), "rb") as f:
        # sdl12-compat loads SDL 2 at run time; the classic library has no use for it.
        return "sdl12-compat" if b"libSDL2-2.0.so.0" in f.read() else "classic"


SDL_LIBRARY = _sdl_library()


def built(path, variable):
    """path, when the build made it; otherwise an error that says how to get it."""
    if not os.path.exists(path):
        raise FileNotFoundError("%s is not there: build first (TOLVENAR_WERROR=ON scripts/build.sh "
                                "-DTOLVENAR_TESTS=ON), or name another in %s" % (path, variable))
    return path
