"""The board as it comes, on both bootloaders from Debian's arduino-core-avr: radio-board
--bootloader resets at every open, starts the bootloader, and the real avrdude, the
project's flash script and the real panel (named port and search) get through it."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (BUILD_DIR, TOLVENAR, Board, Line, Panel, board_built, can_unshare,
                     needs_installed, require, search_panel, wait_until)

SOURCE = os.environ.get("TOLVENAR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "flash-firmware.sh")
PACKAGED = "/usr/share/arduino/hardware/arduino/avr/bootloaders"
FIRMWARE_HEX = os.path.join(BUILD_DIR, "firmware", "firmware.hex")
TUNED = [49, 117, 16, 16, 0]  # the panel's start-up image, 103.5 MHz, awake
# Another firmware the board starts with: a loop that never answers (rjmp .-2).
IDLE_HEX = ":02000000FFCF30\n:00000001FF\n"


def tools_there():
    return board_built() and os.path.isdir(PACKAGED) and shutil.which("avrdude") is not None


_built = {}


def bootloader(name):
    """The bootloader's hex, made once per build by board/bootloaders.sh."""
    out = os.path.join(BUILD_DIR, "bootloaders")
    if not _built:
        subprocess.run([os.path.join(SOURCE, "board", "bootloaders.sh"), out], check=True, timeout=300)
        _built[out] = True
    return os.path.join(out, name + ".hex")


def writes(board):
    return [b for kind, b in board.twi() if kind == "write"]


class Bootloader:
    """The cases for each bootloader, mixed into one test class per bootloader."""
    name = None   # of the bootloader's hex
    board = None  # the flash script's board name
    baud = None
    boot_start = None  # where its boot section starts, as built here

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvenar-boot-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.hex = bootloader(self.name)

    def start(self, *firmware):
        board = Board("--bootloader", self.hex, *firmware)
        self.addCleanup(board.cleanup)
        return board

    def flash(self, port, board_name=None, hexfile="./firmware.hex", cwd=None):
        """The project's script with the real avrdude; the status, its output and how long."""
        started = time.monotonic()
        r = subprocess.run([SCRIPT, port, board_name or self.board, hexfile], cwd=cwd or self.tmp,
                           capture_output=True, text=True, timeout=150)
        return r.returncode, r.stdout + r.stderr, time.monotonic() - started

    def test_flash_over_another_firmware_then_the_panel_on_the_named_port(self):
        require(self, can_unshare(), "needs root and unshare for processes of its own")
        idle = os.path.join(self.tmp, "idle.hex")
        with open(idle, "w") as f:
            f.write(IDLE_HEX)
        shutil.copy(FIRMWARE_HEX, os.path.join(self.tmp, "firmware.hex"))
        board = self.start(idle)
        # The caller's relative name, from a folder that is not the repository's.
        status, out, _ = self.flash(board.port)
        self.assertEqual(status, 0, out)
        self.assertIn("-b %d" % self.baud, out)
        self.assertRegex(out, r"\d+ bytes of flash verified")
        # Once avrdude leaves, the bootloader starts what it wrote, which stays.
        self.assertTrue(wait_until(lambda: board.kind("APP") and board.kind("APP")[-1][0] > board.kind("RESET")[-1][0], 10),
                        board.kind("RESET"))
        self.assertTrue(wait_until(lambda: writes(board), 5), "the firmware's boot write")

        # The panel with processes of its own, as in the search below.
        panel = Panel(argv=["unshare", "-m", "-p", "-f", "--kill-child", "--mount-proc", TOLVENAR, board.port])
        self.addCleanup(panel.kill)
        self.assertTrue(wait_until(lambda: writes(board)[-1:] == [TUNED], 20), (panel.output, board.events()[-20:]))
        self.assertIn("OK\\r\\x0a", [t for _, t in board.kind("TX")])
        # A close request to the panel itself, the namespace's first process.
        with open("/proc/%d/task/%d/children" % (panel.proc.pid, panel.proc.pid)) as f:
            os.kill(int(f.read().split()[0]), signal.SIGTERM)
        self.assertEqual(panel.wait_exit(), 0, panel.output)

    def test_the_search_finds_it_through_the_bootloader_and_tunes_it(self):
        require(self, can_unshare(), "needs root and unshare for a private /dev")
        board = self.start()
        wait_until(lambda: board.kind("RESET"), 5)
        # Its own processes only: the board is what is tested, not the look on a crowd.
        panel = search_panel(self, {"ttyUSB0": board.port}, own_processes=True)
        self.assertTrue(panel.wait_output("Radio found at /dev/ttyUSB0", 30), (panel.output, board.events()))
        self.assertTrue(wait_until(lambda: writes(board)[-1:] == [TUNED], 20), (panel.output, board.events()[-20:]))
        # The search's open and the panel's reopen each reset the board.
        self.assertGreaterEqual(len([t for _, t in board.kind("RESET") if t.startswith("external")]), 2)

    def test_the_locked_boot_section_survives_a_hex_that_reaches_into_it(self):
        # The firmware and a page of NOPs over the bootloader's first, written by avrdude
        # itself (the flash script refuses such a file).
        over = os.path.join(self.tmp, "over.hex")
        with open(FIRMWARE_HEX) as f:
            records = [line for line in f.read().splitlines() if not line.startswith(":00000001")]
        for address in range(self.boot_start, self.boot_start + 128, 16):
            body = bytes([16, address >> 8, address & 0xFF, 0]) + bytes(16)
            records.append(":%s%02X" % (body.hex().upper(), -sum(body) & 0xFF))
        with open(over, "w") as f:
            f.write("\n".join(records + [":00000001FF", ""]))
        board = self.start()
        r = subprocess.run(["avrdude", "-p", "m328p", "-c", "arduino", "-P", board.port, "-b", str(self.baud),
                            "-x", "attempts=1", "-D", "-U", "flash:w:%s:i" % over],
                           capture_output=True, text=True, timeout=150)
        self.assertNotEqual(r.returncode, 0, "the page did not take: verifying it fails")
        self.assertIn("mismatch", r.stderr)
        self.assertEqual([t for _, t in board.kind("LOCKED")],
                         ["page %s at 0x%04x ignored: the boot section is locked" % (what, self.boot_start)
                          for what in ("erase", "write")])
        # The bootloader is whole: it takes the firmware, which then runs.
        shutil.copy(FIRMWARE_HEX, os.path.join(self.tmp, "firmware.hex"))
        status, out, _ = self.flash(board.port)
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"\d+ bytes of flash verified")
        self.assertTrue(wait_until(lambda: board.kind("APP")[-1:] and board.kind("APP")[-1][0] > board.kind("RESET")[-1][0], 10),
                        board.kind("RESET"))
        self.assertTrue(wait_until(lambda: writes(board), 5), "the firmware's boot write")

    def test_a_wrong_board_fails_soon_and_names_the_other_speed(self):
        other = {"uno": "nano-old", "nano-old": "nano"}[self.board]
        board = self.start()
        status, out, took = self.flash(board.port, other, FIRMWARE_HEX)
        self.assertNotEqual(status, 0, out)
        self.assertLess(took, 20, "avrdude's ten attempts take about a minute")
        self.assertIn("did not answer", out)
        self.assertIn("listens at %d baud" % self.baud, out, "the speed to try")


MISSING = "radio-board, arduino-core-avr or avrdude is missing"


@needs_installed(tools_there(), MISSING)
class Optiboot(Bootloader, unittest.TestCase):
    name, board, baud, boot_start = "optiboot", "uno", 115200, 0x7C00

    def test_every_open_resets_and_the_flags_say_which_reset(self):
        board = self.start()
        # Power-on: PORF, and optiboot starts the firmware at once.
        self.assertTrue(wait_until(lambda: board.kind("APP"), 5))
        self.assertEqual(board.kind("RESET")[0][1], "power mcusr=0x01")
        # Two opens microseconds apart: two resets.
        fd = os.open(board.port, os.O_RDWR | os.O_NOCTTY)
        os.close(fd)
        line = Line(board.port)
        self.assertTrue(wait_until(lambda: len(board.kind("RESET")) >= 3, 5), board.kind("RESET"))
        resets = [t for _, t in board.kind("RESET")]
        self.assertEqual(resets[1:3], ["external mcusr=0x02"] * 2, "optiboot clears MCUSR, EXTRF is set")
        # EXTRF keeps optiboot listening until its watchdog resets the chip (WDRF), and
        # the firmware starts: a wake-up then is answered.
        self.assertTrue(wait_until(lambda: len(board.kind("RESET")) >= 4, 5), board.kind("RESET"))
        self.assertEqual(board.kind("RESET")[3][1], "watchdog mcusr=0x08")
        self.assertTrue(wait_until(lambda: board.kind("APP")[-1][0] > board.kind("RESET")[-1][0], 5))
        self.assertEqual(line.ask("RADIO1=\n", replies=1), "OK\r\n")
        # Bytes at another speed are junk with framing errors to the bootloader: optiboot
        # gives up on them at once instead of after its second.
        before = board.kind("RESET")[-1][0]
        line.close()
        line2 = Line(board.port)
        self.addCleanup(line2.close)
        wait_until(lambda: board.kind("RESET")[-1][0] > before, 5)
        opened = board.kind("RESET")[-1][0]
        time.sleep(0.6)
        line2.send("\n\n")
        self.assertTrue(wait_until(lambda: board.kind("RESET")[-1][1].startswith("watchdog"), 5))
        self.assertLess(board.kind("RESET")[-1][0] - opened, 1000000, "well before optiboot's own 1.4 s")


def big_hex(path, size):
    """A firmware of size bytes of NOPs, in 16-byte records."""
    with open(path, "w") as f:
        for address in range(0, size, 16):
            body = bytes([16, address >> 8, address & 0xFF, 0]) + bytes(16)
            f.write(":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF))
        f.write(":00000001FF\n")


def avrdudes_on(port):
    """The pids of avrdude processes running on port."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"avrdude" and port.encode() in argv:
            found.append(int(pid))
    return found


@needs_installed(tools_there(), MISSING)
class Vanishing(unittest.TestCase):
    def test_a_board_gone_mid_write_ends_the_script_soon_and_leaves_no_avrdude(self):
        tmp = tempfile.mkdtemp(prefix="tolvenar-boot-")
        self.addCleanup(shutil.rmtree, tmp, True)
        firmware = os.path.join(tmp, "big.hex")
        big_hex(firmware, 0x7000)  # 28 KiB: some seconds of writing
        board = Board("--bootloader", bootloader("optiboot"))
        self.addCleanup(board.cleanup)
        out = open(os.path.join(tmp, "out"), "w+")
        self.addCleanup(out.close)
        script = subprocess.Popen([SCRIPT, board.port, "uno", firmware], stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(script.kill)

        def said(text):
            out.seek(0)
            return text in out.read()
        self.assertTrue(wait_until(lambda: said("Writing"), 60), "avrdude got in sync and writes")
        self.assertTrue(avrdudes_on(board.port))
        board.proc.kill()  # the board unplugged: its port's node goes
        gone = time.monotonic()
        status = script.wait(60)
        self.assertLess(time.monotonic() - gone, 15, "ended soon after the board went")
        self.assertEqual(status, 1)
        self.assertTrue(said("went away while avrdude was using it"), open(out.name).read())
        self.assertEqual(avrdudes_on(board.port), [], "no avrdude left")


@needs_installed(tools_there(), MISSING)
class NoReset(unittest.TestCase):
    def test_a_board_that_does_not_reset_on_open_fails_soon_with_the_causes(self):
        # The firmware alone, no bootloader and no reset: avrdude never gets in sync.
        board = Board()
        self.addCleanup(board.cleanup)
        started = time.monotonic()
        r = subprocess.run([SCRIPT, board.port, "uno", FIRMWARE_HEX], capture_output=True, text=True,
                           timeout=150)
        self.assertNotEqual(r.returncode, 0, r.stderr)
        self.assertLess(time.monotonic() - started, 20)
        self.assertIn("did not answer at 115200 baud", r.stderr)
        self.assertIn("did not reset when the port opened", r.stderr)


@needs_installed(tools_there(), MISSING)
class AtmegaBoot(Bootloader, unittest.TestCase):
    name, board, baud, boot_start = "atmegaboot", "nano-old", 57600, 0x7800


if __name__ == "__main__":
    unittest.main()
