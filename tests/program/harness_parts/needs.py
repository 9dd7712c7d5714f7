"""What a test needs from the machine: skipped where it is missing, failed under CI."""

import functools
import os
import shutil
import subprocess
import unittest

from harness_parts.settings import CI, RADIO_BOARD


def can_unshare():
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def require(test, ready, why):
    """Skips a test whose set-up this machine cannot give; under CI=true, which runs as
    root with every package set up, fails it instead."""
    if ready:
        return
    if CI:
        test.fail("cannot run here: " + why)
    test.skipTest(why)


def needs_installed(available, reason):
    """skipUnless for what scripts/setup.sh installs (simavr, the AVR toolchain, valgrind): where
    it is missing the test is skipped, but under CI its absence is a failure."""
    if available:
        return lambda obj: obj
    if not CI:
        return unittest.skip(reason)
    message = reason + ", though the set-up installs it (CI)"

    def failing(obj):
        if isinstance(obj, type):
            def set_up_class(cls):
                raise AssertionError(message)
            obj.setUpClass = classmethod(set_up_class)
            return obj

        @functools.wraps(obj)
        def test(self, *args, **kwargs):
            self.fail(message)
        return test
    return failing


def skip_unless_installed(test, available, reason):
    """The same inside a test."""
    if not available:
        if CI:
            test.fail(reason + ", though the set-up installs it (CI)")
        test.skipTest(reason)


def board_built():
    """Whether radio-board and the firmware it runs were built (simavr and the AVR toolchain)."""
    return os.path.exists(RADIO_BOARD) and os.path.exists(
        os.path.join(os.path.dirname(RADIO_BOARD), "firmware", "firmware.elf"))
