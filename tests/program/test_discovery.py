"""The search for the module, run by the real program over the real port names: each
case runs in a private mount namespace whose /dev holds only what the case puts there."""

import unittest

from harness import TOLVENAR, Sim, can_unshare, search_panel

# Modules that answer the wake-up badly, on ttyUSB0, with a sound one on ttyUSB1 where the
# case has one: radio-sim's options, raw, the device the search must take, and what the
# faulty module's wire log must show, so that a fault mode that does nothing fails.
FAULTY = [
    ("silent", ["--silent"], False, "ttyUSB1", lambda tx: tx == []),
    ("late OK", ["--ok-delay", "4500"], False, "ttyUSB1", lambda tx: tx == []),
    ("no OK", ["--ok-reply", "NO\\r\\n"], False, "ttyUSB1", lambda tx: tx == ["NO\\r\\x0a"]),
    ("lines before the OK", ["--pre-lines", "4"], False, "ttyUSB0",
     lambda tx: tx[:5] == ["RADIO1=\\r\\x0a", "READY\\r\\x0a", "TEA5767 FM module\\r\\x0a", "\\r\\x0a",
                           "OK\\r\\x0a"]),
    ("OK in halves a pass apart", ["--split-ok", "1000"], False, "ttyUSB0", lambda tx: tx[:2] == ["OK", "\\r\\x0a"]),
    ("chatter without pause", ["--flood", "--ok-reply", "NO\\r\\n"], True, "ttyUSB1", lambda tx: len(tx) > 20),
]


@unittest.skipUnless(can_unshare(), "needs root and mount namespaces")
class Discovery(unittest.TestCase):
    def test_no_module_anywhere(self):
        panel = search_panel(self, {})
        self.assertEqual(panel.wait_exit(), 0)
        self.assertTrue(panel.output.endswith("Radio no found \nNo RADIO -1\n"), panel.output)
        self.assertNotIn("MODO WINDOWS", panel.output)

    def test_two_arguments_search_and_find_the_module(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = search_panel(self, {"ttyACM1": sim.port}, "first", "second")
        self.assertTrue(panel.wait_output("MODO WINDOWS\n", timeout=20), panel.output)
        lines = panel.output.split("\n")
        self.assertEqual(lines[0], "Tolvenar")
        self.assertEqual(lines[1], TOLVENAR)
        self.assertEqual(lines[2:5], ["YES /dev/ttyACM1", "Radio found at /dev/ttyACM1",
                                      "YES /dev/ttyACM1"])
        self.assertNotIn("first", panel.output)
        self.assertEqual(sim.rx_lines()[:3], ["", "", "RADIO1="])
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)

    def test_the_search_passes_over_modules_that_answer_badly(self):
        runs = []
        for name, options, raw, found, wire in FAULTY:
            faulty, sound = Sim(*options, raw=raw), Sim()
            self.addCleanup(faulty.stop)
            self.addCleanup(sound.stop)
            panel = search_panel(self, {"ttyUSB0": faulty.port, "ttyUSB1": sound.port})
            runs.append((name, found, wire, faulty, panel))
        for name, found, wire, faulty, panel in runs:
            with self.subTest(name):
                self.assertTrue(panel.wait_output("MODO WINDOWS\n", timeout=30), panel.output)
                self.assertIn("Radio found at /dev/%s\n" % found, panel.output)
                panel.terminate()
                self.assertEqual(panel.wait_exit(), 0)
                tx = [text for _, kind, text in faulty.events() if kind == "TX"]
                self.assertTrue(wire(tx), "the fault is not on the wire: %s" % tx[:10])


if __name__ == "__main__":
    unittest.main()
