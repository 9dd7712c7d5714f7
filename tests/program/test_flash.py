"""scripts/flash-firmware.sh: the avrdude line it prints and runs for each board, with a
stand-in avrdude on the PATH that records its arguments."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "flash-firmware.sh")


class FlashScript(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvenar-flash-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.args = os.path.join(self.tmp, "args")
        fake = os.path.join(self.tmp, "avrdude")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % self.args)
        os.chmod(fake, stat.S_IRWXU)
        self.hex = os.path.join(self.tmp, "firmware.hex")
        with open(self.hex, "w") as f:
            f.write(":00000001FF\n")

    def run_script(self, *args):
        env = {**os.environ, "PATH": self.tmp + ":" + os.environ["PATH"]}
        return subprocess.run([SCRIPT, *args], capture_output=True, text=True, env=env, timeout=30)

    def test_each_board_gets_its_bootloaders_speed(self):
        for board, baud in [("uno", "115200"), ("nano", "115200"), ("nano-old", "57600")]:
            with self.subTest(board=board):
                r = self.run_script("/dev/ttyACM0", board, self.hex)
                self.assertEqual(r.returncode, 0, r.stderr)
                want = ["-p", "m328p", "-c", "arduino", "-P", "/dev/ttyACM0", "-b", baud, "-D", "-U"]
                with open(self.args) as f:
                    got = f.read().split("\n")[:-1]
                self.assertEqual(got[:-1], want)
                self.assertEqual(got[-1], "flash:w:%s:i" % self.hex)
                self.assertEqual(r.stdout, "avrdude " + " ".join(got) + "\n", "the line it runs")

    def test_bad_use_runs_nothing(self):
        for args, status in [((), 2), (("/dev/ttyACM0", "mega"), 2),
                             (("/dev/ttyACM0", "uno", os.path.join(self.tmp, "none.hex")), 1)]:
            with self.subTest(args=args):
                r = self.run_script(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertFalse(os.path.exists(self.args), "avrdude must not run")


if __name__ == "__main__":
    unittest.main()
