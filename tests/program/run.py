"""Runs one program test module for ctest: unittest's verbose report, then a status ctest
reads. 0: every test passed; 1: a failure or an error; 77 (the tests' SKIP_RETURN_CODE):
none failed but some could not run here, listed with their reasons on the last lines."""

import sys
import unittest

SKIPPED = 77


def main(name):
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        print("%s: %d of %d tests skipped" % (name, len(result.skipped), result.testsRun), file=sys.stderr)
        for test, reason in result.skipped:
            print("  skipped %s: %s" % (test.id(), reason), file=sys.stderr)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
