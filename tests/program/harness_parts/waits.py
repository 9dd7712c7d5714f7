"""Waiting on what the programs do, and reading their logs as they grow."""

import time

from harness_parts.settings import SLOW


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


def wait_until(pred, timeout, step=0.02):
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


def new_log_lines(log):
    """The complete lines log.log_path has gained since log._pos, which moves on past them;
    a line still being written is read next time."""
    try:
        with open(log.log_path, "rb") as f:
            f.seek(log._pos)
            raw = f.read()
    except FileNotFoundError:
        return []
    end = raw.rfind(b"\n") + 1
    log._pos += end
    return raw[:end].decode("latin-1").split("\n")
