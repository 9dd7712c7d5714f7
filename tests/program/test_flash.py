"""scripts/flash-firmware.sh: the avrdude line it prints and runs for each board, with a
stand-in avrdude on the PATH that records its arguments (the real avrdude through both
bootloaders is test_board_boot.py's)."""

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
        # A port nobody holds: a pseudo-terminal whose slave is closed again.
        self.master, slave = os.openpty()
        self.port = os.ttyname(slave)
        os.close(slave)
        self.addCleanup(os.close, self.master)

    def run_script(self, *args, cwd=None):
        env = {**os.environ, "PATH": self.tmp + ":" + os.environ["PATH"]}
        return subprocess.run([SCRIPT, *args], capture_output=True, text=True, env=env, timeout=30,
                              cwd=cwd)

    def avrdude_args(self):
        with open(self.args) as f:
            return f.read().split("\n")[:-1]

    def test_each_board_gets_its_bootloaders_speed(self):
        for board, baud in [("uno", "115200"), ("nano", "115200"), ("nano-old", "57600")]:
            with self.subTest(board=board):
                r = self.run_script(self.port, board, self.hex)
                self.assertEqual(r.returncode, 0, r.stderr)
                want = ["-p", "m328p", "-c", "arduino", "-P", self.port, "-b", baud, "-x", "attempts=1",
                        "-D", "-U"]
                got = self.avrdude_args()
                self.assertEqual(got[:-1], want)
                self.assertEqual(got[-1], "flash:w:%s:i" % self.hex)
                self.assertEqual(r.stdout, "avrdude " + " ".join(got) + "\n", "the line it runs")

    def test_a_relative_file_is_the_callers(self):
        os.mkdir(os.path.join(self.tmp, "work"))
        shutil.copy(self.hex, os.path.join(self.tmp, "work", "mine.hex"))
        r = self.run_script(self.port, "uno", "./mine.hex", cwd=os.path.join(self.tmp, "work"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.avrdude_args()[-1], "flash:w:./mine.hex:i")

    def test_bad_use_runs_nothing(self):
        holder = os.open(self.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        for args, status, says in [
                ((), 2, "usage"), ((self.port, "mega"), 2, "unknown board"),
                ((self.port, "uno", os.path.join(self.tmp, "none.hex")), 1, "none.hex"),
                ((os.path.join(self.tmp, "ttyNONE"), "uno", self.hex), 1, "plugged in"),
                # This test holds the port, as a serial monitor would.
                ((self.port, "uno", self.hex), 1, "open in another program: %d (" % os.getpid())]:
            with self.subTest(args=args):
                r = self.run_script(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(says, r.stderr)
                self.assertFalse(os.path.exists(self.args), "avrdude must not run")


if __name__ == "__main__":
    unittest.main()
