"""A folder of its own for each test's screenshots, wire logs and program output, under
the build folder (test-output/TEST_ID/): kept when the test fails, with a line in its
report that says where, and removed when it passes. The harness knows which test runs
because importing it wraps unittest.TestCase.run."""

import os
import shutil
import sys
import tempfile
import threading
import unittest

from harness_parts.settings import BUILD_DIR

KEPT_DIR = os.path.join(BUILD_DIR, "test-output")


class _Running:
    test_id = None  # the running test's id, None between tests (setUpClass, a benchmark)
    folder = None   # its folder, once something was put there
    outputs = []    # (file name, function giving the text) written when the test fails
    counts = {}     # how many folders or outputs of each kind the test has had


_running = _Running()
# Tests start their programs from threads of their own too.
_lock = threading.RLock()


def test_folder():
    """The running test's own folder, made (empty) on first use; None outside a test."""
    with _lock:
        if _running.test_id is None:
            return None
        if _running.folder is None:
            path = os.path.join(KEPT_DIR, _running.test_id)
            shutil.rmtree(path, ignore_errors=True)  # an earlier run's
            os.makedirs(path)
            _running.folder = path
        return _running.folder


def _numbered(kind):
    with _lock:
        _running.counts[kind] = _running.counts.get(kind, 0) + 1
        return "%s%d" % (kind, _running.counts[kind])


def scratch(kind):
    """(folder, owned): a fresh folder for one program's files. Inside a test it is the
    test's folder's KIND1, KIND2, ..., which goes or stays with the test (owned False);
    outside one it is a temporary folder its owner removes (owned True)."""
    base = test_folder()
    if base is None:
        return tempfile.mkdtemp(prefix="tolvenar-%s-" % kind), True
    path = os.path.join(base, _numbered(kind))
    os.makedirs(path)
    return path, False


def keep_output(kind, text):
    """Writes text() to KIND1.txt, KIND2.txt, ... in the test's folder should the test fail."""
    with _lock:
        if _running.test_id is not None:
            _running.outputs.append((_numbered(kind) + ".txt", text))


def _problems(result):
    return len(result.errors) + len(result.failures) + len(getattr(result, "unexpectedSuccesses", ()))


def _note(result, test, note):
    """Adds note to the test's entries among the result's errors and failures, which the
    runner prints at the end."""
    for entries in (result.errors, result.failures):
        for i, (case, text) in enumerate(entries):
            if case is test or getattr(case, "test_case", None) is test:
                entries[i] = (case, text.rstrip("\n") + "\n\n" + note + "\n")


_run = unittest.TestCase.run


def _run_keeping(self, result=None):
    if result is None:  # no result to read the outcome from: as before
        return _run(self, result)
    saved = (_running.test_id, _running.folder, _running.outputs, _running.counts)
    _running.test_id, _running.folder, _running.outputs, _running.counts = self.id(), None, [], {}
    before = _problems(result)
    try:
        return _run(self, result)
    finally:
        folder = _running.folder
        if folder is not None:
            if _problems(result) > before:
                for name, text in _running.outputs:
                    try:
                        with open(os.path.join(folder, name), "w", encoding="utf-8", errors="replace") as f:
                            f.write(text())
                    except Exception as e:  # a report to keep is no reason to fail otherwise
                        print("could not write %s: %s" % (name, e), file=sys.stderr)
                note = "Kept for this test (screenshots, wire logs, program output): %s" % folder
                _note(result, self, note)
                print("\n" + note, file=sys.stderr)
            else:
                shutil.rmtree(folder, ignore_errors=True)
        _running.test_id, _running.folder, _running.outputs, _running.counts = saved


unittest.TestCase.run = _run_keeping
