"""What the panel does with a port name it cannot use, with damaged asset files, and with
a port another panel already holds: each ends in its one-line outcome and status 0 (the
asset failures with their own status), never a crash, a hang or a window."""

import os
import shutil
import tempfile
import unittest

from harness import BUILD_DIR, STARTUP_LINES, TOLVENAR, Panel, Sim, wait_until

NO_SETTINGS = "Error get Status!!\n"


class PortNames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tolvenar-names-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def file(self, name, content=b"not a port\n"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_names_that_are_no_port(self):
        regular = self.file("plain")
        cases = [
            ("directory", self.dir, ""),
            ("regular file", regular, NO_SETTINGS),
            ("/dev/null", "/dev/null", NO_SETTINGS),
            ("4096-byte name", "/" + "x" * 4095, ""),
            # Both exist, so reaching the settings proves the name went through unchanged.
            ("spaces", self.file("my radio port"), NO_SETTINGS),
            ("newline", self.file("radio\nport"), NO_SETTINGS),
            ("missing", os.path.join(self.dir, "ttyUSB9"), ""),
        ]
        panels = [(name, port, said, Panel(port)) for name, port, said in cases]
        for name, port, said, panel in panels:
            with self.subTest(name):
                self.addCleanup(panel.kill)
                self.assertEqual(panel.wait_exit(), 0, panel.output)
                self.assertEqual(panel.output, "Tolvenar\n%s\n%s\n%sNo RADIO.\n" % (TOLVENAR, port, said))
        self.assertFalse(os.path.exists(cases[-1][1]), "the open created the missing port")
        with open(regular, "rb") as f:
            self.assertEqual(f.read(), b"not a port\n", "something was written to the file")


class Assets(unittest.TestCase):
    def test_damaged_assets(self):
        cases = [
            ("truncated modelo2.png", "modelo2.png", lambda b: b[:200], 1, "Error al cargar modelo2.png\n"),
            ("modelo2.png not a PNG", "modelo2.png", lambda b: b"GIF89a" + b"\0" * 64, 1,
             "Error al cargar modelo2.png\n"),
            ("modelo1.png empty", "modelo1.png", lambda b: b"", 1, "Error al cargar modelo1.png\n"),
            ("empty seta.ttf", "seta.ttf", lambda b: b"", 2, "Error cargando Font\n"),
        ]
        runs = []
        for name, asset, damage, status, message in cases:
            work = tempfile.mkdtemp(prefix="tolvenar-assets-")
            self.addCleanup(shutil.rmtree, work, ignore_errors=True)
            for a in ("modelo2.png", "modelo1.png", "seta.ttf"):
                shutil.copy(os.path.join(BUILD_DIR, a), work)
            with open(os.path.join(work, asset), "rb") as f:
                data = f.read()
            with open(os.path.join(work, asset), "wb") as f:
                f.write(damage(data))
            sim = Sim()
            self.addCleanup(sim.stop)
            panel = Panel(sim.port, cwd=work)
            self.addCleanup(panel.kill)
            runs.append((name, status, message, sim, panel))
        for name, status, message, sim, panel in runs:
            with self.subTest(name):
                self.assertEqual(panel.wait_exit(), status, panel.output)
                # libpng may say why on stderr first; the panel's own line comes last.
                self.assertIn("YES %s\n" % sim.port, panel.output)
                self.assertTrue(panel.output.endswith(message), panel.output)
                self.assertNotIn("MODO WINDOWS", panel.output)
                self.assertEqual(sim.rx_lines(), [], "lines sent before the display was up")


class SamePort(unittest.TestCase):
    def test_a_second_panel_finds_the_port_held(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        first = Panel(sim.port)
        self.addCleanup(first.kill)
        sim.wait_rx(STARTUP_LINES, timeout=15)
        mark = len(sim.rx_lines())

        # Standard output as ever; the holder is named on standard error alone.
        second = Panel(sim.port, apart=True)
        self.addCleanup(second.kill)
        self.assertEqual(second.wait_exit(), 0, second.output + second.errors)
        self.assertTrue(second.output.endswith("%s\nNo RADIO.\n" % sim.port), second.output)
        self.assertNotIn("MODO WINDOWS", second.output)
        with open("/proc/%d/comm" % first.proc.pid) as comm:
            holder = comm.read().strip()  # tolvenar, or the wrapper's tool
        self.assertEqual(second.errors, "%s: skipped: held by %s (pid %d)\n" % (sim.port, holder, first.proc.pid))

        # The first goes on polling, and nothing of the second reached the wire.
        got = wait_until(lambda: len(sim.rx_lines()) >= mark + 2, 6)
        self.assertTrue(got, sim.rx_lines())
        self.assertEqual(sim.rx_lines()[mark:mark + 2], ["RATO4=", "RATO3="])
        self.assertIsNone(first.proc.poll())
        first.terminate()
        self.assertEqual(first.wait_exit(), 0)
        self.assertEqual(first.output.count("Error"), 0, first.output)


if __name__ == "__main__":
    unittest.main()
