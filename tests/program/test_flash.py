"""scripts/flash-firmware.sh: the avrdude line it prints and runs for each board, with a
stand-in avrdude on the PATH that records its arguments (the real avrdude through both
bootloaders is test_board_boot.py's)."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import require


def record(kind, address, data):
    """One Intel hex record, its checksum included."""
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
    return ":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF)


def hex_file(*records):
    return "".join(records) + ":00000001FF\n"


def data_at(address, n=16):
    return record(0, address, [0xFF] * n)


# (what, board, hex, accepted): the boot section starts at 0x7E00 on the Uno (512 bytes),
# at 0x7800 on the Nano with either bootloader (2 KiB).
BOUNDS = [
    ("the Uno's last firmware page", "uno", hex_file(data_at(0x7DF0)), True),
    ("the Uno's boot section", "uno", hex_file(data_at(0x7DF0), data_at(0x7E00)), False),
    ("one byte into the Uno's", "uno", hex_file(data_at(0x7DF1)), False),
    ("the Nano's last firmware page", "nano", hex_file(data_at(0x77F0)), True),
    ("the Nano's boot section", "nano", hex_file(data_at(0x7800)), False),
    ("the old Nano's boot section", "nano-old", hex_file(data_at(0x7C00)), False),
    ("past 64 KiB by a linear address", "uno", hex_file(record(4, 0, [0, 1]), data_at(0)), False),
    ("past 64 KiB by a segment address", "nano", hex_file(record(2, 0, [0x10, 0]), data_at(0)), False),
    ("a linear address back to 0", "uno", hex_file(record(4, 0, [0, 0]), data_at(0x100)), True),
    ("CR LF line ends", "uno", hex_file(data_at(0x7E00)).replace("\n", "\r\n"), False),
]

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

    def run_script(self, *args, cwd=None, env=None, argv=()):
        if env is None:
            env = {**os.environ, "PATH": self.tmp + ":" + os.environ["PATH"]}
        return subprocess.run([*argv, SCRIPT, *args], capture_output=True, text=True, env=env, timeout=30,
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

    def test_a_hex_that_reaches_the_bootloader_is_refused_before_avrdude_runs(self):
        for what, board, text, accepted in BOUNDS:
            with self.subTest(what):
                with open(self.hex, "w", newline="") as f:
                    f.write(text)
                if os.path.exists(self.args):
                    os.remove(self.args)
                r = self.run_script(self.port, board, self.hex)
                if accepted:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(os.path.exists(self.args))
                    continue
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("it would overwrite the bootloader", r.stderr)
                self.assertIn({"uno": "starts at 0x7E00", "nano": "starts at 0x7800",
                               "nano-old": "starts at 0x7800"}[board], r.stderr)
                self.assertFalse(os.path.exists(self.args), "avrdude must not run")
        for text in ["not a hex file\n", ":0100000000\n", ":10000000FF\n"]:
            with self.subTest(text=text):
                with open(self.hex, "w") as f:
                    f.write(text)
                if os.path.exists(self.args):
                    os.remove(self.args)
                r = self.run_script(self.port, "uno", self.hex)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("is not an Intel hex file (line 1)", r.stderr)
                self.assertFalse(os.path.exists(self.args), "avrdude must not run")

    def test_a_holders_name_is_shown_escaped(self):
        # A process may name itself with a terminal's escapes.
        for name, shown in [(b"\x1b[2J\x1b[H", r"\x1b[2J\x1b[H"), (b"x\r/dev/tty\\", r"x\x0d/dev/tty\x5c"),
                            (b"\xc2\x9b" b"31m", r"\xc2\x9b31m"), (b"a free", r"a\x20free")]:
            with self.subTest(name=name):
                holder = subprocess.Popen(
                    ["python3", "-c", "import ctypes, os, sys, time\n"
                     "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                     "ctypes.CDLL(None).prctl(15, bytes.fromhex(sys.argv[2]), 0, 0, 0)\n"
                     "print(flush=True)\ntime.sleep(60)\n", self.port, name.hex()],
                    stdout=subprocess.PIPE)
                self.addCleanup(holder.wait)
                self.addCleanup(holder.kill)
                holder.stdout.readline()
                r = subprocess.run([SCRIPT, self.port, "uno", self.hex], capture_output=True, timeout=30,
                                   env={**os.environ, "PATH": self.tmp + ":" + os.environ["PATH"]})
                self.assertEqual(r.returncode, 1, r.stderr)
                err = r.stderr.decode("latin-1")
                self.assertIn("open in another program: %d (%s)." % (holder.pid, shown), err)
                self.assertFalse([c for c in err.rstrip("\n") if ord(c) < 32 or ord(c) > 126], err)
                holder.kill()

    def test_it_runs_with_an_empty_environment(self):
        # All it is given is the PATH to the stand-in avrdude.
        r = self.run_script(self.port, "uno", self.hex, env={},
                            argv=["env", "-i", "PATH=%s:/usr/bin:/bin" % self.tmp])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.avrdude_args()[-1], "flash:w:%s:i" % self.hex)
        # Nothing at all, as another user who may not use the port: the hint names them.
        require(self, os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to be another user")
        os.chmod(self.tmp, 0o755)
        os.chmod(self.hex, 0o644)
        # A copy the other user can run: the checkout may sit in a folder only root enters.
        script = os.path.join(self.tmp, "flash-firmware.sh")
        shutil.copy(SCRIPT, script)
        os.chmod(script, 0o755)
        r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
                            script, self.port, "uno", self.hex], capture_output=True, text=True, env={}, timeout=30)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("no access to %s: sudo adduser nobody dialout" % self.port, r.stderr)
        self.assertNotIn("unbound", r.stderr)


if __name__ == "__main__":
    unittest.main()
